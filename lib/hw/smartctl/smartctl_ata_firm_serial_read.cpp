/*
 * Reads an ATA disk's serial and firmware strings from its IDENTIFY block through the given
 * command interface. IDENTIFY PACKET is tried only when plain IDENTIFY fails. The block is held to
 * its checksum only when it carries the signature byte. The serial and firmware word fields are
 * then turned into trimmed text and copied, cut to the caller's buffer sizes.
 */
#include <cstdint>
#include <cstdio>
#include <syslog.h>

#include "quorhw/smart_read.h"

namespace {

constexpr int kSerialOffset = 20; // words 10-19
constexpr int kSerialLen = 20;
constexpr int kFirmOffset = 46; // words 23-26
constexpr int kFirmLen = 8;
constexpr int kSignatureOffset = 510;

} // namespace

extern "C" int AtaSmartFirmAndSerialRead(SmartCommandInterface iface, const char *szDiskPath, int fd,
					 char *szFirm, int cbFirm, char *szSerial, int cbSerial)
{
	(void)szDiskPath;
	if (!iface || !szFirm || cbFirm <= 0 || !szSerial || cbSerial <= 0)
		return -1;

	uint8_t ident[SMART_BLOCK_SIZE] = {};
	char *buf = reinterpret_cast<char *>(ident);
	if (iface(fd, SMART_CMD_IDENTIFY, buf) != 0 && iface(fd, SMART_CMD_IDENTIFY_PACKET, buf) != 0)
		return -1;
	// Without the signature there is no checksum to hold the block to.
	if (ident[kSignatureOffset] == ATA_IDENTIFY_SIGNATURE && SmartBlockChecksum(ident) != 0) {
		syslog(LOG_ERR, "Read identify failed\n");
		return -1;
	}

	// Room for the 20-byte serial and its terminator. The 8-byte firmware field reuses it.
	char text[kSerialLen + 1];
	AtaIdentifyStringGet(text, ident + kSerialOffset, kSerialLen);
	// Since cbSerial is positive, snprintf always terminates the output and cuts a longer serial
	// to cbSerial - 1 characters.
	snprintf(szSerial, cbSerial, "%s", text);
	AtaIdentifyStringGet(text, ident + kFirmOffset, kFirmLen);
	snprintf(szFirm, cbFirm, "%s", text);
	return 0;
}
