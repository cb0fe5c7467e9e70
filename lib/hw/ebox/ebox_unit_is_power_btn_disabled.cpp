/*
 * Reads the first chip's power-button-disabled state; 0 without one, and a null unit is also
 * recorded as bad parameters.
 */
#include "qlibc/error.h"
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitIsPowerBtnDisabled(EBoxHandle *unit)
{
	if (!unit) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	EBoxHandle *chip = unit->next;
	return chip && chip->IsPowerBtnDisabled ? chip->IsPowerBtnDisabled(chip) : 0;
}
