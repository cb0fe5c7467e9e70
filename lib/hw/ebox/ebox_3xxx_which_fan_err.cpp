#include "ebox_chip_internal.h"

using namespace quorhw::ebox;
using quorhw::PauseUs;

extern "C" int EBox3xxxWhichFanErr(EBoxHandle *handle, int *value)
{
	if (!handle)
		return -1;
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return -1;
	case Recovery::kRecovering:
		return 0;
	case Recovery::kReady:
		break;
	}
	// The failure pattern flickers: three samples a tenth of a second apart.
	for (int sample = 0; sample < 3; ++sample) {
		int v = 0;
		if (value)
			v = *value;
		else if (!EBoxGpioInfoGet(4, handle, &v, QUOR_EBOX_LOCKED))
			return sample == 0 ? -1 : 0;
		if ((v & 0x3) == 0x1)
			return 1;
		PauseUs(100000);
	}
	return 0;
}
