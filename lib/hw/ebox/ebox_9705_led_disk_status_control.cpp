/*
 * Switches one disk's status LED in register 17. It returns 1 while the chip is recovering.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705LedDiskStatusControl(EBoxHandle *handle, int mode, int disk)
{
	// Register 17 has five disk LEDs; a larger shift would drive other outputs.
	if (!handle || disk < 0 || disk >= QUOR_EBOX_CHIP_DISK_MAX) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		// A failed recovery is recorded as not implemented.
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return 0;
	case Recovery::kRecovering:
		return 1;
	case Recovery::kReady:
		break;
	}
	const int cmd = Chip9705Cmd(handle, 17);
	if (cmd < 0)
		return 0;
	// The mask holds only this disk's bit. For example, disk 2 gives 0x4.
	const int bit = 1 << disk;
	int bits;
	if (mode == QUOR_EBOX_DISK_LED_ON)
		bits = bit;
	else if (mode == QUOR_EBOX_DISK_LED_OFF)
		bits = 0;
	else {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	return Chip9705Update(handle, 17, cmd, bits, bit);
}
