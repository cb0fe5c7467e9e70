/*
 * Reports power as bit 5 of register 18: 1 on, 0 off, -1 on error. Recovery returns 1 at once.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705IsPowerOn(EBoxHandle *handle, int *)
{
	if (!handle) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	// The power bit is read three times and the last reading counts.
	int state = -1;
	// If recovery fails on a later pass, the previous pass's state is returned. On the first pass
	// that state is -1.
	for (int pass = 0; pass < 3; ++pass) {
		switch (RecoveryCheck(handle)) {
		case Recovery::kFailed:
			QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
			return state;
		case Recovery::kRecovering:
			return 1;
		case Recovery::kReady:
			break;
		}
		int value = 0;
		if (EBoxGpioInfoGet(18, handle, &value, QUOR_EBOX_LOCKED)) {
			// A failed read on the last pass gives -1 even if an earlier pass succeeded.
			state = (value >> 5) & 1;
		} else {
			QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
			state = -1;
		}
	}
	return state;
}
