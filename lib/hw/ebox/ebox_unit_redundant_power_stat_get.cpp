#include "qlibc/log.h"
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitRedundantPowerStatGet(EBoxHandle *unit, int *mask)
{
	if (!unit || !mask) {
		QLOG(LOG_ERR, "Wrong parameter");
		return -1;
	}
	EBoxHandle *chip = unit->next;
	if (!chip)
		return -1;
	// A single-supply unit has nothing redundant to report.
	return chip->RedundantPowerStatGet ? chip->RedundantPowerStatGet(chip, mask) : 0;
}
