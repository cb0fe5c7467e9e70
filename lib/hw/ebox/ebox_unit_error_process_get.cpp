#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitErrorProcessGet(EBoxHandle *unit, int *recovering)
{
	if (!unit || !recovering)
		return 1;
	// The unit recovers while any of its chips does.
	for (EBoxHandle *chip = unit->next; chip; chip = chip->next) {
		if (!chip->ErrorProcessGet)
			continue;
		int state = 0;
		if (!chip->ErrorProcessGet(chip, &state))
			return 0;
		if (state) {
			*recovering = 1;
			return 1;
		}
	}
	*recovering = 0;
	return 1;
}
