#include "ebox_chip_internal.h"

using namespace quorhw::ebox;

extern "C" int EBox3xxxIsPowerOn(EBoxHandle *handle, int *value)
{
	if (!handle)
		return -1;
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return -1;
	case Recovery::kRecovering:
		return 1;
	case Recovery::kReady:
		break;
	}
	// Bit 1 of the input registers is high while the unit is off.
	int v = 0;
	if (value)
		v = *value;
	else if (!EBoxGpioInfoGet(4, handle, &v, QUOR_EBOX_LOCKED))
		return -1;
	return (v & 0x2) ? 0 : 1;
}
