#include "qlibc/error.h"
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitDeepSleepLedCtl(EBoxHandle *unit, int on)
{
	if (!unit) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	// A unit without the LED has nothing to switch: not a failure.
	EBoxHandle *chip = unit->next;
	return chip && chip->DeepSleepLedCtl ? chip->DeepSleepLedCtl(chip, on) : 1;
}
