#include "ebox_chip_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;
using quorhw::PauseUs;

extern "C" int EBox3xxxPowerControl(EBoxHandle *handle, int on)
{
	// Any value but 0 and 1 never equals the state and would toggle the unit.
	if (!handle || (on != 0 && on != 1))
		return 0;
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return 0;
	case Recovery::kRecovering:
		return 1;
	case Recovery::kReady:
		break;
	}
	if (!handle->IsPowerOn) {
		QLOG(LOG_ERR, "IsPowerOn is not implemented");
		return 0;
	}
	const int state = handle->IsPowerOn(handle, nullptr);
	if (state == -1 || state == on)
		return 0;
	if (!SlotWait(handle)) {
		QLOG(LOG_ERR, "Wait fail");
		return 0;
	}
	// The pulse is written alone: the chip's other outputs drop to 0.
	int result = 0;
	if (EBoxGpioInfoSet(handle, k3xxxPowerPulse, QUOR_EBOX_UNLOCKED)) {
		PauseUs(on ? 5000 : 7000000);
		result = EBoxGpioInfoSet(handle, 0, QUOR_EBOX_UNLOCKED) ? 1 : 0;
	}
	if (!SlotSignal(handle))
		QLOG(LOG_ERR, "Signal fail");
	return result;
}
