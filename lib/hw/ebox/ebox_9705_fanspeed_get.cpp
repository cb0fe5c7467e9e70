#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705FanspeedGet(EBoxHandle *handle)
{
	if (!handle) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 1;
	}
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return 1;
	case Recovery::kRecovering:
		return 6;
	case Recovery::kReady:
		break;
	}
	if (!handle->IsPowerOn || !handle->WhichFanErr) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return 1;
	}
	if (handle->IsPowerOn(handle, nullptr) <= 0 || handle->WhichFanErr(handle, nullptr) != 0)
		return 1;
	int value = 0;
	if (!EBoxGpioInfoGet(20, handle, &value, QUOR_EBOX_LOCKED))
		return 1;
	// The speed settings FanControl writes, back as its speeds.
	static const int kSpeeds[] = {6, 5, 4, 1};
	return kSpeeds[value & 0x3];
}
