/*
 * Reads register 5 under the lock and returns its bit 4 as the power button's disabled state, or
 * ChipOpen's early result.
 */
#include "ebox_chip_internal.h"

using namespace quorhw::ebox;

extern "C" int EBox3826IsPowerBtnDisabled(EBoxHandle *handle)
{
	if (const auto stop = ChipOpen(handle, -1, 0, false))
		return *stop;
	int value = 0;
	if (!EBoxGpioInfoGet(5, handle, &value, QUOR_EBOX_LOCKED))
		return -1;
	return (value >> 4) & 1;
}
