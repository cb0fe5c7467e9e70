/*
 * Returns bit 0 of register 19 as the switch mode. It gives the recovering mode while the chip
 * recovers and -1 on error.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705SwitchModeGet(EBoxHandle *handle)
{
	if (!handle) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	case Recovery::kRecovering:
		return QUOR_EBOX_SWITCH_MODE_RECOVERING;
	case Recovery::kReady:
		break;
	}
	int value = 0;
	if (!EBoxGpioInfoGet(19, handle, &value, QUOR_EBOX_LOCKED)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	}
	return value & 1;
}
