/*
 * Reads register 4 and reports the fan speed as 4 or 6. It returns 6 while the chip is recovering
 * and 1 on a null handle, a failure, a unit that is off, or a fan fault.
 */
#include "ebox_chip_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;

extern "C" int EBox3xxxFanspeedGet(EBoxHandle *handle)
{
	if (!handle)
		return 1;
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return 1;
	case Recovery::kRecovering:
		return 6;
	case Recovery::kReady:
		break;
	}
	int value = 0;
	if (!EBoxGpioInfoGet(4, handle, &value, QUOR_EBOX_LOCKED))
		return 1;
	if (!handle->IsPowerOn) {
		QLOG(LOG_ERR, "IsPowerOn is not implemented");
		return 1;
	}
	// Running fans without a failure: bit 3 tells the lower speed.
	if (handle->IsPowerOn(handle, &value) == 1 && !(value & 0x1))
		return (value & 0x8) ? 4 : 6;
	// This is reached when the unit is off, the power check fails, or bit 0 flags a failure.
	return 1;
}
