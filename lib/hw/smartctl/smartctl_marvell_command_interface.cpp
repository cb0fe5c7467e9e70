#include <cerrno>
#include <cstdint>
#include <cstring>
#include <scsi/scsi_ioctl.h>
#include <sys/ioctl.h>

#include "qlibc/log.h"
#include "quorhw/smart.h"
#include "smart_internal.h"

namespace {

constexpr uint32_t kDataLen = 540;

// The system-on-chip driver's vendor block: lengths in, lengths out, data.
struct MarvellBlock {
	uint32_t inLen;
	uint32_t outLen;
	uint8_t data[kDataLen];
};
static_assert(sizeof(MarvellBlock) == 548, "the driver reads 548 bytes");

// Offsets inside data.
constexpr int kOpcode = 0;
constexpr int kSubOp = 4;
constexpr int kAtaCmd = 6;
constexpr int kLbaLow = 7;
constexpr int kFeature = 8;
constexpr int kCount = 9;
// Where the driver returns a sector.
constexpr int kSectorOffset = 6;

} // namespace

extern "C" int marvell_command_interface(int fd, int command, char *data)
{
	if (command == SMART_CMD_PROBE) {
		if (ioctl(fd, SCSI_IOCTL_SEND_COMMAND, nullptr) == 0 || errno == EINVAL)
			return 0;
		QLOG(LOG_ERR, "marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
		return -1;
	}

	MarvellBlock block;
	memset(&block, 0, sizeof(block));
	block.inLen = kDataLen;
	block.outLen = kDataLen;
	uint8_t *d = block.data;
	d[kOpcode] = 0x0C;
	d[kSubOp] = 0x06;
	// The Marvell driver takes no SMART log directory read.
	const quorhw::smart::AtaRegisters *r = quorhw::smart::AtaRegistersFor(command);
	if (!r || command == SMART_CMD_READ_LOG_DIR)
		return -1;
	d[kAtaCmd] = r->ata;
	d[kFeature] = r->feature;
	d[kLbaLow] = r->lbaLow;
	d[kCount] = r->count;
	// IDLE's standby timer comes from the caller.
	if (command == SMART_CMD_IDLE)
		d[kCount] = data ? static_cast<uint8_t>(data[0]) : 0;
	bool sectorIn = r->dataIn;

	if (ioctl(fd, SCSI_IOCTL_SEND_COMMAND, &block) != 0) {
		QLOG(LOG_ERR, "marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
		return -1;
	}
	if (!data)
		return 0;
	if (sectorIn)
		memcpy(data, d + kSectorOffset, 512);
	else if (command == SMART_CMD_CHECK_POWER_MODE)
		data[0] = static_cast<char>(d[kCount]);
	return 0;
}
