/*
 * Asks the first chip for its fan count; -1 without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitFanCountGet(EBoxHandle *unit)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->FanCountGet ? chip->FanCountGet(chip) : -1;
}
