#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <linux/hdreg.h>
#include <memory>
#include <sys/ioctl.h>

#include "qlibc/error.h"
#include "quorhw/smart.h"
#include "smart_internal.h"

namespace {

// HDIO_DRIVE_CMD takes a 4-byte header and up to 248 sectors after it.
constexpr size_t kHeaderSize = 4;
constexpr size_t kCmdBufferSize = kHeaderSize + 512 * 248;

constexpr uint8_t kAtaIdentify = 0xEC;
constexpr uint8_t kAtaIdentifyPacket = 0xA1;

struct FreeDeleter {
	void operator()(void *p) const { free(p); }
};

// Bit 15 of IDENTIFY word 0 marks a packet device.
bool IsPacketDevice(int fd)
{
	uint16_t ident[256] = {};
	if (ioctl(fd, HDIO_GET_IDENTITY, ident) != 0)
		return false;
	return (ident[0] & 0x8000) != 0;
}

} // namespace

extern "C" int ata_command_interface(int fd, int command, char *data)
{
	if (command == SMART_CMD_PROBE) {
		// EINVAL still proves the request exists on this descriptor.
		if (ioctl(fd, HDIO_DRIVE_CMD, nullptr) == 0 || errno == EINVAL)
			return 0;
		QLIBC_ERR_RECORD(QLIBC_ERR_ATA_COMMAND);
		return -1;
	}

	// IDLE goes only by the Marvell transport.
	const quorhw::smart::AtaRegisters *r = quorhw::smart::AtaRegistersFor(command);
	if (!r || command == SMART_CMD_IDLE)
		return -1;
	uint8_t header[kHeaderSize] = {r->ata, r->lbaLow, r->feature, r->count};
	size_t copyLen = r->dataIn ? 512 : command == SMART_CMD_CHECK_POWER_MODE ? 1 : 0;
	if (command == SMART_CMD_IDENTIFY || command == SMART_CMD_IDENTIFY_PACKET) {
		bool identify = command == SMART_CMD_IDENTIFY;
		// A packet device rejects the other IDENTIFY, so the pair swaps.
		if (IsPacketDevice(fd))
			identify = !identify;
		header[0] = identify ? kAtaIdentify : kAtaIdentifyPacket;
	}

	std::unique_ptr<uint8_t, FreeDeleter> buf(static_cast<uint8_t *>(calloc(1, kCmdBufferSize)));
	if (!buf) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	uint8_t *b = buf.get();
	memcpy(b, header, sizeof(header));
	if (ioctl(fd, HDIO_DRIVE_CMD, b) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_ATA_COMMAND);
		return -1;
	}
	// The kernel answers status, error and sector count in bytes 0-2; the
	// count is the power mode.
	if (command == SMART_CMD_CHECK_POWER_MODE)
		b[kHeaderSize] = b[2];
	if (data && copyLen)
		memcpy(data, b + kHeaderSize, copyLen);
	return 0;
}
