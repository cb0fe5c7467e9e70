/*
 * Reports failed fans from register 18 as a bit mask, or 0 when the unit is off.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705WhichFanErr(EBoxHandle *handle, int *)
{
	if (const auto stop = ChipOpen(handle, -1, 0, true))
		return *stop;
	if (!handle->IsPowerOn) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return -1;
	}
	// Fans of a unit that is off are not running: no failure to report.
	if (handle->IsPowerOn(handle, nullptr) < 1)
		return 0;
	if (!handle->FanCountGet) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return -1;
	}
	const int fans = handle->FanCountGet(handle);
	// A fan count below 1 is returned as it is.
	if (fans < 1)
		return fans;
	int value = 0;
	if (!EBoxGpioInfoGet(18, handle, &value, QUOR_EBOX_LOCKED)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	}
	int mask = 0;
	// Keeps the low bits, one per fan, capped at 31. For example, 2 fans and value 0x2D give 0x1.
	for (int i = 0; i < fans && i < 31; ++i)
		mask |= value & (1 << i);
	return mask;
}
