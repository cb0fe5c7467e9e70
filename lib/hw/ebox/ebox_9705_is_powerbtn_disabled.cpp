/*
 * Returns bit 5 of register 20 as the power button's disabled state, or ChipOpen's early result.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705IsPowerBtnDisabled(EBoxHandle *handle)
{
	if (const auto stop = ChipOpen(handle, -1, 0, true))
		return *stop;
	int value = 0;
	if (!EBoxGpioInfoGet(20, handle, &value, QUOR_EBOX_LOCKED)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	}
	return (value >> 5) & 1;
}
