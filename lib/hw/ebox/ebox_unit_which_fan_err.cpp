/*
 * Reads which fan failed from the first chip into value; -1 without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitWhichFanErr(EBoxHandle *unit, int *value)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->WhichFanErr ? chip->WhichFanErr(chip, value) : -1;
}
