#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitLedDiskStatusAllControl(EBoxHandle *unit, int mode)
{
	if (!unit)
		return 0;
	int result = 0;
	// Every chip gets the mode even when an earlier one failed.
	for (EBoxHandle *chip = unit->next; chip; chip = chip->next)
		if (chip->LedDiskStatusAllControl)
			result = chip->LedDiskStatusAllControl(chip, mode);
	return result;
}
