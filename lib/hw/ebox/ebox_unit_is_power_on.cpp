/*
 * Reads power state into value from the first chip; -1 without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitIsPowerOn(EBoxHandle *unit, int *value)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->IsPowerOn ? chip->IsPowerOn(chip, value) : -1;
}
