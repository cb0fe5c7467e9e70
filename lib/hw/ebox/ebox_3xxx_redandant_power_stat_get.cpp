/*
 * Reads supply presence from register 4, even when the unit is off. It returns the count of
 * supplies and sets their mask.
 */
#include "ebox_chip_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;

extern "C" int EBox3xxxRedundantPowerStatGet(EBoxHandle *handle, int *mask)
{
	if (!handle || !mask)
		return -1;
	*mask = 0;
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return -1;
	case Recovery::kRecovering:
		return QUOR_EBOX_POWER_STAT_RECOVERING;
	case Recovery::kReady:
		break;
	}
	int value = 0;
	if (!EBoxGpioInfoGet(4, handle, &value, QUOR_EBOX_LOCKED))
		return -1;
	if (!handle->IsPowerOn) {
		QLOG(LOG_ERR, "IsPowerOn is not implemented");
		return -1;
	}
	// A unit that is off still reports its supplies.
	if (handle->IsPowerOn(handle, &value) == -1)
		return -1;
	int count = 0;
	// Bit 5 maps to mask bit 0 and bit 6 to mask bit 1. For example, 0x60 gives mask 3 and returns
	// 2.
	if (value & 0x20) {
		*mask |= 0x1;
		++count;
	}
	if (value & 0x40) {
		*mask |= 0x2;
		++count;
	}
	return count;
}
