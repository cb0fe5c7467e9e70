#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;
using quorhw::PauseUs;

extern "C" int EBox9705PowerControl(EBoxHandle *handle, int on)
{
	// Any value but 0 and 1 never equals the state and would toggle the unit.
	if (!handle || (on != 0 && on != 1)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	case Recovery::kRecovering:
		return 1;
	case Recovery::kReady:
		break;
	}
	if (!handle->IsPowerOn) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return 0;
	}
	const int state = handle->IsPowerOn(handle, nullptr);
	if (state == -1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	if (state == on)
		return 0;
	const int cmd = Chip9705Cmd(handle, 20);
	if (cmd < 0)
		return 0;
	if (!SlotWait(handle)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	// The power button is pressed for the pulse: briefly to switch on, long
	// enough for a forced switch-off. Register 20's other bits go to 0.
	int result = 0;
	if (!EBoxGpioInfoSet(handle, cmd | k9705PowerPulse, QUOR_EBOX_UNLOCKED)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
	} else {
		PauseUs(on ? 5000 : 7000000);
		if (EBoxGpioInfoSet(handle, cmd, QUOR_EBOX_UNLOCKED))
			result = 1;
		else
			QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
	}
	if (!SlotSignal(handle))
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
	return result;
}
