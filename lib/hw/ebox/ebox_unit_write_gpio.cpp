/*
 * Writes a GPIO value through the first chip; 0 without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitWriteGpio(EBoxHandle *unit, int value)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->WriteGpio ? chip->WriteGpio(chip, value) : 0;
}
