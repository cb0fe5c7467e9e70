/*
 * Switches the disk light on every chip that has the operation, stopping with 0 at the first chip
 * that fails.
 */
#include "qlibc/error.h"
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitLedDiskLight(EBoxHandle *unit, int on)
{
	if (!unit) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	for (EBoxHandle *chip = unit->next; chip; chip = chip->next)
		if (chip->LedDiskLight && chip->LedDiskLight(chip, on) == 0)
			return 0;
	return 1;
}
