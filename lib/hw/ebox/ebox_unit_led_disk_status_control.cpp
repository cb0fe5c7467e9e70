#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitLedDiskStatusControl(EBoxHandle *unit, int mode, int disk)
{
	if (!unit || disk < 0)
		return 0;
	// Disks are numbered over the whole unit: each chip takes the next run of
	// numbers. A chip of an unknown model (count -1, as unsigned the largest)
	// holds every number still left.
	unsigned left = static_cast<unsigned>(disk);
	for (EBoxHandle *chip = unit->next; chip; chip = chip->next) {
		unsigned count = static_cast<unsigned>(EBoxMaxDiskGet(chip));
		if (left < count && chip->LedDiskStatusControl)
			return chip->LedDiskStatusControl(chip, mode, static_cast<int>(left));
		left -= count;
	}
	return 0;
}
