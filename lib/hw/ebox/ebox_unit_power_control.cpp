/*
 * Passes power on or off to the first chip; 0 without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitPowerControl(EBoxHandle *unit, int on)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->PowerControl ? chip->PowerControl(chip, on) : 0;
}
