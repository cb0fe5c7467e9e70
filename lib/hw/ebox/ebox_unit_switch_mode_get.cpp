/*
 * Reads the switch mode from the first chip; -1 without one, and a null unit is recorded as bad
 * parameters.
 */
#include "qlibc/error.h"
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitSwitchModeGet(EBoxHandle *unit)
{
	if (!unit) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	EBoxHandle *chip = unit->next;
	return chip && chip->SwitchModeGet ? chip->SwitchModeGet(chip) : -1;
}
