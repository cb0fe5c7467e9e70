/*
 * Switches all five disk status LEDs of register 17 on or off in one update.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705LedDiskStatusAllControl(EBoxHandle *handle, int mode)
{
	if (const auto stop = ChipOpen(handle, 0, 1, false))
		return *stop;
	const int cmd = Chip9705Cmd(handle, 17);
	if (cmd < 0)
		return 0;
	int bits;
	// ON sets 0x1F and OFF clears it. Other modes are bad parameters.
	if (mode == QUOR_EBOX_DISK_LED_ON)
		bits = 0x1F;
	else if (mode == QUOR_EBOX_DISK_LED_OFF)
		bits = 0;
	else {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	return Chip9705Update(handle, 17, cmd, bits, 0x1F);
}
