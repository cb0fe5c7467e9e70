/*
 * Sets or clears bit 7 of register 17 through Chip9705Update, or returns ChipOpen's early result.
 */
#include "ebox_chip_internal.h"

using namespace quorhw::ebox;

extern "C" int EBox9705DeepSleepLedCtl(EBoxHandle *handle, int on)
{
	if (const auto stop = ChipOpen(handle, 0, 0, true))
		return *stop;
	const int cmd = Chip9705Cmd(handle, 17);
	if (cmd < 0)
		return 0;
	return Chip9705Update(handle, 17, cmd, on ? 0x80 : 0, 0x80);
}
