#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox3826IsPowerBtnDisabled(EBoxHandle *handle)
{
	if (!handle) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return -1;
	case Recovery::kRecovering:
		return 0;
	case Recovery::kReady:
		break;
	}
	int value = 0;
	if (!EBoxGpioInfoGet(5, handle, &value, QUOR_EBOX_LOCKED))
		return -1;
	return (value >> 4) & 1;
}
