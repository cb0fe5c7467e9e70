#include <cstdint>
#include <cstring>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include "qlibc/log.h"
#include "quorhw/smart.h"
#include "smart_internal.h"

namespace {

constexpr int kSectorSize = 512;
constexpr int kSenseSize = 32;
constexpr unsigned kTimeoutMs = 20000;

// ATA PASS-THROUGH(16) protocol field (byte 1, shifted left by one).
constexpr uint8_t kProtoNonData = 3 << 1;
constexpr uint8_t kProtoPioIn = 4 << 1;
// Byte 2: T_DIR from device, length in blocks from the sector count.
constexpr uint8_t kFlagsDataIn = 0x0E;
constexpr uint8_t kFlagsNonData = 0x0C;
// CK_COND set too: the result registers come back in the sense data.
constexpr uint8_t kFlagsCheckCond = 0x2C;

// Sense byte 13: the count field of the ATA status return descriptor.
constexpr int kSenseCountByte = 13;

} // namespace

extern "C" int sat_command_interface(int fd, int command, char *data)
{
	if (command == SMART_CMD_PROBE)
		return 0;

	uint8_t cdb[16] = {};
	cdb[0] = 0x85;
	// IDLE goes only by the Marvell transport.
	const quorhw::smart::AtaRegisters *r = quorhw::smart::AtaRegistersFor(command);
	if (!r || command == SMART_CMD_IDLE) {
		QLOG(LOG_ERR, "unknown command:%d \n", command);
		return -1;
	}
	bool dataIn = r->dataIn;
	uint8_t feature = r->feature, lbaLow = r->lbaLow, ataCmd = r->ata;
	cdb[1] = dataIn ? kProtoPioIn : kProtoNonData;
	cdb[2] = dataIn ? kFlagsDataIn : (command == SMART_CMD_CHECK_POWER_MODE ? kFlagsCheckCond : kFlagsNonData);
	cdb[4] = feature;
	cdb[6] = dataIn ? 1 : 0;
	cdb[8] = lbaLow;
	if (ataCmd == quorhw::smart::kAtaSmart) {
		cdb[10] = 0x4F;
		cdb[12] = 0xC2;
	}
	cdb[14] = ataCmd;

	uint8_t buf[kSectorSize] = {};
	uint8_t sense[kSenseSize] = {};
	sg_io_hdr_t hdr;
	memset(&hdr, 0, sizeof(hdr));
	hdr.interface_id = 'S';
	hdr.cmd_len = sizeof(cdb);
	hdr.cmdp = cdb;
	hdr.mx_sb_len = sizeof(sense);
	hdr.sbp = sense;
	hdr.timeout = kTimeoutMs;
	if (dataIn) {
		hdr.dxfer_direction = SG_DXFER_FROM_DEV;
		hdr.dxfer_len = sizeof(buf);
		hdr.dxferp = buf;
	} else {
		hdr.dxfer_direction = SG_DXFER_NONE;
	}

	// Zeroed before the request: what the device did not send, or a failed
	// request, reads as 0.
	if (dataIn && data)
		memset(data, 0, kSectorSize);
	if (ioctl(fd, SG_IO, &hdr) != 0) {
		QLOG(LOG_ERR, "sat ioctl HDIO_DRIVE_CMD error \n");
		return -1;
	}
	if (dataIn && data)
		memcpy(data, buf, quorhw::smart::ReturnedLength(hdr, kSectorSize));
	// Only the power mode is taken from the sense data, and only when the
	// kernel wrote that far.
	if (command == SMART_CMD_CHECK_POWER_MODE && data && hdr.sb_len_wr > kSenseCountByte)
		data[0] = static_cast<char>(sense[kSenseCountByte]);
	return 0;
}
