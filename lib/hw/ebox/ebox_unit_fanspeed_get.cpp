/*
 * Reads fan speed from the first chip; 1 without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitFanspeedGet(EBoxHandle *unit)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->FanspeedGet ? chip->FanspeedGet(chip) : 1;
}
