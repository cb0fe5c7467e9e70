/*
 * Sends the SCSI commands of the SAS transport through SG_IO. Build turns a command code into a
 * CDB and a Plan, which holds the transfer direction and length. SasCommand then sends the request
 * through a zeroed 512-byte bounce buffer. It copies the caller's page in for a write, and for a
 * read it copies the answer back, zero-filling whatever the device did not return.
 */
#include <cstdint>
#include <cstring>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include "qlibc/log.h"
#include "quorhw/smart.h"
#include "smart_internal.h"

namespace {

constexpr int kCdbLen = 10;
constexpr int kSenseSize = 32;
constexpr unsigned kTimeoutMs = 30000;
// Every Plan length Build picks fits here: 36, 252, 24, or the 512 default.
constexpr int kMaxTransfer = 512;
// MODE SELECT sends exactly this many bytes from the caller's data.
constexpr int kModeSelectLen = 24;

enum class Dir { None, In, Out };

// The default Plan means no data phase at all.
struct Plan {
	Dir dir = Dir::None;
	int len = 0;
};

// LOG SENSE(10) puts the page code in byte 2 and the allocation length big-endian in bytes 7-8.
// For example, 0x0194 gives cdb[7] = 0x01 and cdb[8] = 0x94.
void LogSense(uint8_t *cdb, uint8_t page, uint16_t alloc)
{
	cdb[0] = 0x4D;
	cdb[2] = 0x40 | page; // current cumulative values
	cdb[7] = static_cast<uint8_t>(alloc >> 8);
	cdb[8] = static_cast<uint8_t>(alloc & 0xFF);
}

// MODE SENSE(6) with a 64-byte allocation length in byte 4. Page 0x5C is 0x1C with page control 01
// (the changeable values).
void ModeSense(uint8_t *cdb, uint8_t page)
{
	cdb[0] = 0x1A;
	cdb[2] = page;
	cdb[4] = 64;
}

// Fills cdb for command; false for a code this transport does not know.
bool Build(int command, const char *data, uint8_t *cdb, Plan &plan)
{
	// The LOG SENSE, MODE SENSE and REQUEST SENSE cases keep this 512-byte read even though their
	// CDB asks for fewer bytes. The shortfall comes back as residual and is zero-filled by
	// SasCommand.
	plan = Plan{Dir::In, kMaxTransfer};
	switch (command) {
	case SMART_CMD_INQUIRY:
		cdb[0] = 0x12;
		cdb[4] = 36;
		plan.len = 36;
		break;
	case SMART_CMD_INQUIRY_SERIAL:
		cdb[0] = 0x12;
		cdb[1] = 0x01;
		// EVPD in byte 1 and page 0x80 in byte 2 select the unit serial number page.
		cdb[2] = 0x80;
		cdb[4] = 252;
		plan.len = 252;
		break;
	case SMART_CMD_LOG_SENSE_READ_ERR:
		LogSense(cdb, 0x03, 64);
		break;
	case SMART_CMD_LOG_SENSE_WRITE_ERR:
		LogSense(cdb, 0x02, 56);
		break;
	case SMART_CMD_LOG_SENSE_VERIFY_ERR:
		LogSense(cdb, 0x05, 64);
		break;
	case SMART_CMD_LOG_SENSE_TEMPERATURE:
		LogSense(cdb, 0x0D, 16);
		break;
	case SMART_CMD_LOG_SENSE_BG_SCAN:
		LogSense(cdb, 0x15, 20);
		break;
	case SMART_CMD_LOG_SENSE_SELFTEST:
		LogSense(cdb, 0x10, 0x0194);
		break;
	case SMART_CMD_MODE_SELECT:
		cdb[0] = 0x15;
		cdb[1] = 0x11; // PF and SP
		cdb[4] = kModeSelectLen;
		plan = Plan{Dir::Out, kModeSelectLen};
		break;
	case SMART_CMD_MODE_SENSE_IEC:
		ModeSense(cdb, 0x1C);
		break;
	case SMART_CMD_MODE_SENSE_IEC_CHG:
		ModeSense(cdb, 0x5C);
		break;
	case SMART_CMD_MODE_SENSE_CONTROL:
		ModeSense(cdb, 0x0A);
		break;
	case SMART_CMD_REQUEST_SENSE:
		cdb[0] = 0x03;
		cdb[4] = 18;
		break;
	case SMART_CMD_START_STOP_UNIT:
		cdb[0] = 0x1B;
		cdb[1] = 0x01; // IMMED
		// Only bit 0 of data[0] is used as the START bit, and a null data means stop.
		cdb[4] = data ? (static_cast<uint8_t>(data[0]) & 0x01) : 0;
		plan = Plan{};
		break;
	case SMART_CMD_SYNC_CACHE:
		cdb[0] = 0x35;
		plan = Plan{};
		break;
	// TEST UNIT READY is opcode 0, so the zeroed CDB is already complete.
	case SMART_CMD_TEST_UNIT_READY:
		plan = Plan{};
		break;
	default:
		return false;
	}
	return true;
}

} // namespace

int quorhw::smart::SasCommand(int fd, int command, char *data, int *returned)
{
	// Reset first, so every failure path reports 0 bytes.
	if (returned)
		*returned = 0;
	uint8_t cdb[kCdbLen] = {};
	uint8_t sense[kSenseSize] = {};
	Plan plan;
	if (!Build(command, data, cdb, plan)) {
		QLOG(LOG_ERR, "sas_command_interface unknown command:%d", command);
		return -1;
	}
	// MODE SELECT sends the caller's page; there is nothing to send without one.
	if (plan.dir == Dir::Out && !data) {
		QLOG(LOG_ERR, "ioctl SG_IO failed. command:%d", command);
		return -1;
	}
	if (command == SMART_CMD_INQUIRY_SERIAL && data)
		data[1] = 0; // the page code, so a failed read is never taken for the page

	uint8_t buf[kMaxTransfer] = {};
	sg_io_hdr_t hdr;
	memset(&hdr, 0, sizeof(hdr));
	hdr.interface_id = 'S';
	hdr.cmd_len = kCdbLen;
	hdr.cmdp = cdb;
	hdr.mx_sb_len = sizeof(sense);
	hdr.sbp = sense;
	hdr.timeout = kTimeoutMs;
	switch (plan.dir) {
	case Dir::In:
		hdr.dxfer_direction = SG_DXFER_FROM_DEV;
		break;
	case Dir::Out:
		hdr.dxfer_direction = SG_DXFER_TO_DEV;
		// The caller must supply all 24 bytes of the MODE SELECT page.
		memcpy(buf, data, plan.len);
		break;
	case Dir::None:
		hdr.dxfer_direction = SG_DXFER_NONE;
		break;
	}
	if (plan.dir != Dir::None) {
		hdr.dxfer_len = plan.len;
		hdr.dxferp = buf;
	}

	// Only a failed ioctl is an error here. The SCSI status and sense data are not examined, so a
	// command the device rejects still returns 0.
	if (ioctl(fd, SG_IO, &hdr) < 0) {
		QLOG(LOG_ERR, "ioctl SG_IO failed. command:%d", command);
		return -1;
	}
	if (plan.dir == Dir::In && data) {
		// Bytes the device did not send read as 0.
		int got = quorhw::smart::ReturnedLength(hdr, plan.len);
		// The caller's data must hold plan.len bytes, up to 512, even when less came back.
		memset(data, 0, plan.len);
		memcpy(data, buf, got);
		if (returned)
			*returned = got;
	}
	// The TEST UNIT READY result is passed on as the SCSI status byte.
	if (command == SMART_CMD_TEST_UNIT_READY && data)
		data[0] = static_cast<char>(hdr.status);
	return 0;
}

extern "C" int sas_command_interface(int fd, int command, char *data)
{
	return quorhw::smart::SasCommand(fd, command, data, nullptr);
}
