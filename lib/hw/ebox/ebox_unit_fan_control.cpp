/*
 * Forwards a fan speed to the first chip; 0 without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitFanControl(EBoxHandle *unit, int speed)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->FanControl ? chip->FanControl(chip, speed) : 0;
}
