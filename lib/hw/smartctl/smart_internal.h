// Shared by the SMART command interfaces and readers.
#ifndef QUORHW_SMART_INTERNAL_H
#define QUORHW_SMART_INTERNAL_H

#include <cstdint>
#include <scsi/sg.h>

#include "quorhw/smart.h"

namespace quorhw::smart {

// The ATA registers of each ATA command, the same whichever transport carries
// them (the drive-command request, SAT pass-through, the Marvell block).
// dataIn: one 512-byte sector comes back.
struct AtaRegisters {
	int command;
	uint8_t ata;
	uint8_t feature;
	uint8_t lbaLow;
	uint8_t count;
	bool dataIn;
};

inline constexpr AtaRegisters kAtaRegisters[] = {
	{SMART_CMD_ENABLE, 0xB0, 0xD8, 1, 0, false},
	{SMART_CMD_READ_VALUES, 0xB0, 0xD0, 0, 1, true},
	{SMART_CMD_READ_THRESHOLDS, 0xB0, 0xD1, 1, 1, true},
	{SMART_CMD_READ_SELFTEST_LOG, 0xB0, 0xD5, 6, 1, true},
	{SMART_CMD_READ_LOG_DIR, 0xB0, 0xD5, 0, 1, true},
	{SMART_CMD_CHECK_POWER_MODE, 0xE5, 0, 0, 0, false},
	{SMART_CMD_IDLE, 0xE3, 0, 0, 0, false},
	{SMART_CMD_STANDBY_IMMEDIATE, 0xE0, 0, 0, 0, false},
	{SMART_CMD_IDENTIFY, 0xEC, 0, 0, 1, true},
	{SMART_CMD_IDENTIFY_PACKET, 0xA1, 0, 0, 1, true},
};

// The registers of command, or NULL when it is no ATA command.
inline const AtaRegisters *AtaRegistersFor(int command)
{
	for (const auto &r : kAtaRegisters)
		if (r.command == command)
			return &r;
	return nullptr;
}

// sas_command_interface, also telling how many bytes of a read came back
// (*returned, when given; 0 for a command that reads nothing).
int SasCommand(int fd, int command, char *data, int *returned);

// SMART commands (0xB0) carry the key 0x4F/0xC2 in LBA mid and high.
constexpr uint8_t kAtaSmart = 0xB0;

// Bytes the device returned of a transfer of len: len minus the residual,
// clamped so a bogus residual can never widen the copy.
inline int ReturnedLength(const sg_io_hdr_t &hdr, int len)
{
	int resid = hdr.resid;
	if (resid <= 0)
		return len;
	return resid >= len ? 0 : len - resid;
}

} // namespace quorhw::smart

#endif
