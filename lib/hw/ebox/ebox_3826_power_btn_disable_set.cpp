/*
 * Sets the power button's disabled state. It returns 1 when the button is already in that state or
 * the chip is recovering, 0 on bad input or failure, and otherwise Chip3xxxUpdate's result.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox3826PowerBtnDisableSet(EBoxHandle *handle, int disable)
{
	// Any other value never equals the state and would always write.
	if (!handle || (disable != 0 && disable != 1)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return 0;
	case Recovery::kRecovering:
		return 1;
	case Recovery::kReady:
		break;
	}
	if (!handle->IsPowerBtnDisabled) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return 0;
	}
	const int state = handle->IsPowerBtnDisabled(handle);
	if (state == -1)
		return 0;
	if (state == disable)
		return 1;
	// Only bit 15 is in the mask: disabling sets 0x8000 and enabling clears it.
	return Chip3xxxUpdate(handle, disable ? 0x8000 : 0, 0x8000, Report::kError);
}
