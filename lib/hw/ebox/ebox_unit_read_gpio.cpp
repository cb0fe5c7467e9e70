/*
 * Reads a GPIO register through the first chip; 0 without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitReadGpio(EBoxHandle *unit, int reg, int *value)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->ReadGpio ? chip->ReadGpio(chip, reg, value) : 0;
}
