/*
 * Sets the RAID ready LED through bits 2 and 3 of register 20.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705LedRaidReadyControl(EBoxHandle *handle, int mode)
{
	if (const auto stop = ChipOpen(handle, 0, 1, true))
		return *stop;
	const int cmd = Chip9705Cmd(handle, 20);
	if (cmd < 0)
		return 0;
	int bits;
	// Mode 0 clears both bits, 1 sets 0x4, 2 sets 0x8 and 5 sets both (0xC). Other modes are bad
	// parameters.
	switch (mode) {
	case 0:
		bits = 0;
		break;
	case 1:
		bits = 0x4;
		break;
	case 2:
		bits = 0x8;
		break;
	case 5:
		bits = 0xC;
		break;
	default:
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	return Chip9705Update(handle, 20, cmd, bits, 0xC);
}
