/*
 * Counts the redundant supplies from bits 6 and 7 of register 18 while the unit is on.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705RedundantPowerStatGet(EBoxHandle *handle, int *mask)
{
	if (!handle || !mask) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	*mask = 0;
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	case Recovery::kRecovering:
		return QUOR_EBOX_POWER_STAT_RECOVERING;
	case Recovery::kReady:
		break;
	}
	if (!handle->IsPowerOn) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return -1;
	}
	const int state = handle->IsPowerOn(handle, nullptr);
	// Off (0) or error (-1) is returned as it is, with the mask left at 0.
	if (state < 1)
		return state;
	int value = 0;
	if (!EBoxGpioInfoGet(18, handle, &value, QUOR_EBOX_LOCKED)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	}
	int count = 0;
	// Bit 6 maps to mask bit 0 and bit 7 to mask bit 1. For example, 0xC0 gives mask 3 and returns
	// 2.
	if (value & 0x40) {
		*mask |= 0x1;
		++count;
	}
	if (value & 0x80) {
		*mask |= 0x2;
		++count;
	}
	return count;
}
