/*
 * Passes the RAID ready LED mode to the first chip; 0 without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitLedRaidReadyControl(EBoxHandle *unit, int mode)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->LedRaidReadyControl ? chip->LedRaidReadyControl(chip, mode) : 0;
}
