/*
 * Mutes the supply buzzer through the first chip; -1 without one, and a null unit is logged.
 */
#include "qlibc/log.h"
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitPsuBuzzerMute(EBoxHandle *unit)
{
	if (!unit) {
		QLOG(LOG_ERR, "Wrong parameter");
		return -1;
	}
	EBoxHandle *chip = unit->next;
	return chip && chip->PsuBuzzerMute ? chip->PsuBuzzerMute(chip) : -1;
}
