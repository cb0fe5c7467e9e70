/*
 * Turns the disk lights on or off through bit 6 of register 17, with mask 0x40.
 */
#include "ebox_chip_internal.h"

using namespace quorhw::ebox;

extern "C" int EBox9705LedDiskLight(EBoxHandle *handle, int on)
{
	if (const auto stop = ChipOpen(handle, 0, 0, true))
		return *stop;
	const int cmd = Chip9705Cmd(handle, 17);
	if (cmd < 0)
		return 0;
	// Bit 6 switches the disk lights off.
	return Chip9705Update(handle, 17, cmd, on ? 0 : 0x40, 0x40);
}
