/*
 * Sets the first chip's power-button disable state; 0 without a chip or operation, and a null unit
 * is recorded as bad parameters.
 */
#include "qlibc/error.h"
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitPowerBtnDisableSet(EBoxHandle *unit, int disable)
{
	if (!unit) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	EBoxHandle *chip = unit->next;
	return chip && chip->PowerBtnDisableSet ? chip->PowerBtnDisableSet(chip, disable) : 0;
}
