/*
 * Opens a disk and reads its firmware revision and serial through the transport its path calls
 * for. SAS disks use the SCSI INQUIRY data and the serial-number page, and every other disk goes
 * to the ATA IDENTIFY reader. The serial is then trimmed, its inner spaces become underscores, and
 * unless the raw form is asked for it is masked. Every public entry point runs the read between
 * QUOR_ENTER_CRITICAL_SECTION and QUOR_LEAVE_CRITICAL_SECTION, which share the saved euid and
 * egid.
 */
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "../../util/raii.h"
#include "qlibc/str.h"
#include "quorhw/disk.h"
#include "quorhw/disk_attr.h"
#include "quorhw/smart_read.h"

namespace {

// Smallest buffers accepted. Calls with shorter buffers are refused before the disk is opened.
constexpr int kMinFirmLen = 8;
constexpr int kMinSerialLen = 20;
constexpr int kScsiFirmLen = 4;
// Standard INQUIRY data keeps the product revision in bytes 32-35.
constexpr int kInquiryRevisionOffset = 32;
constexpr int kVpdHeaderLen = 4;
// Byte 3 of a VPD page is its length, counted after the 4-byte header.
constexpr int kVpdPageLenByte = 3;

// Serial from the unit serial number page, firmware from the product revision.
// Bytes the device did not return read as 0, so a page length that runs past
// them ends the text where the answer ended.
int ScsiSmartFirmAndSerialRead(int fd, char *szFirm, int cbFirm, char *szSerial, int cbSerial)
{
	char buf[SMART_BLOCK_SIZE] = {};
	if (sas_command_interface(fd, SMART_CMD_INQUIRY_SERIAL, buf) != 0)
		return -1;
	// With a page length of 20, the terminator lands at buf[24], right after the last serial byte.
	buf[kVpdHeaderLen + static_cast<unsigned char>(buf[kVpdPageLenByte])] = '\0';
	snprintf(szSerial, cbSerial, "%s", buf + kVpdHeaderLen);

	memset(buf, 0, sizeof(buf));
	if (sas_command_interface(fd, SMART_CMD_INQUIRY, buf) != 0)
		return -1;
	// %.*s takes at most the 4 revision bytes and stops early at a 0.
	snprintf(szFirm, cbFirm, "%.*s", kScsiFirmLen, buf + kInquiryRevisionOffset);
	return 0;
}

// Trimmed, inner blanks as "_".
void SerialAdjust(char *szSerial, int cbSerial)
{
	QLIBCStrTrimSpace(szSerial, nullptr);
	// Repeats while QLIBCStrReplace returns 1. The cap of cbSerial rounds makes the loop always
	// end.
	for (int i = 0; i < cbSerial; ++i) {
		if (QLIBCStrReplace(szSerial, " ", "_", nullptr, cbSerial) != 1)
			break;
	}
}

// A rotational maker disk whose serial is shown masked reads 1 in place of a
// leading 0 in the fourth character.
void SerialMask(const char *szDiskPath, char *szSerial)
{
	// Serials shorter than 4 characters, or without '0' at index 3, are left untouched before any
	// disk lookup is made.
	if (strlen(szSerial) < 4 || szSerial[3] != '0')
		return;
	// All three checks must agree. A nonzero mask answer, an SSD answer of exactly 0, and a maker
	// answer of exactly 1 are needed.
	if (QUORDiskIsMaskSerial(szDiskPath) != 0 && QUORDiskIsSsd(szDiskPath) == 0 &&
	    QUORDiskIsQuorvane(szDiskPath) == 1)
		szSerial[3] = '1';
}

int FirmAndSerialRead(const char *szDiskPath, char *szFirm, int cbFirm, char *szSerial, int cbSerial,
		      int raw)
{
	if (!szDiskPath || !szFirm || !szSerial || cbFirm < kMinFirmLen || cbSerial < kMinSerialLen) {
		syslog(LOG_ERR, "%s(%d) bad parameter", "DoSmartFirmAndSerialRead", __LINE__);
		return -1;
	}
	// UniqueFd closes the descriptor on every return below.
	qlibc::UniqueFd fd(open(szDiskPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	if (!fd) {
		syslog(LOG_ERR, "%s(%d) open device %s fail", "DoSmartFirmAndSerialRead", __LINE__, szDiskPath);
		return -1;
	}
	SmartCommandInterface iface = QUORSmartCommandInterfaceGet(szDiskPath);
	if (iface == sas_command_interface) {
		if (ScsiSmartFirmAndSerialRead(fd.get(), szFirm, cbFirm, szSerial, cbSerial) != 0) {
			syslog(LOG_ERR, "%s(%d) ScsiSmartFirmAndSerialRead fail", "DoSmartFirmAndSerialRead",
			       __LINE__);
			return -1;
		}
	} else if (AtaSmartFirmAndSerialRead(iface, szDiskPath, fd.get(), szFirm, cbFirm, szSerial, cbSerial) !=
		   0) {
		syslog(LOG_ERR, "%s(%d) AtaSmartFirmAndSerialRead fail", "DoSmartFirmAndSerialRead", __LINE__);
		return -1;
	}
	// Runs after both the SAS and the ATA paths, so both serials come out in the same form.
	SerialAdjust(szSerial, cbSerial);
	if (!raw)
		SerialMask(szDiskPath, szSerial);
	return 0;
}

} // namespace

extern "C" int DoSmartFirmAndSerialRead(const char *szDiskPath, char *szFirm, int cbFirm, char *szSerial,
					int cbSerial, int raw)
{
	uid_t euid = 0;
	gid_t egid = 0;
	QUOR_ENTER_CRITICAL_SECTION(euid, egid);
	int ret = FirmAndSerialRead(szDiskPath, szFirm, cbFirm, szSerial, cbSerial, raw);
	QUOR_LEAVE_CRITICAL_SECTION(euid, egid);
	return ret;
}

extern "C" int SmartFirmAndSerialRead(const char *szDiskPath, char *szFirm, int cbFirm, char *szSerial,
				      int cbSerial)
{
	return DoSmartFirmAndSerialRead(szDiskPath, szFirm, cbFirm, szSerial, cbSerial, 1);
}

extern "C" int QUORSmartSerialRead(const char *szDiskPath, char *szSerial, int cbSerial)
{
	// The firmware is read into this scratch buffer and dropped. Its 32 bytes pass the 8-byte
	// minimum, and raw 0 makes the serial masked.
	char firm[32] = {};
	return DoSmartFirmAndSerialRead(szDiskPath, firm, sizeof(firm), szSerial, cbSerial, 0);
}
