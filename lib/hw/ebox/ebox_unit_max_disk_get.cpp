/*
 * Sums the disk counts of every chip that reports one; 0 when none does, and any negative count
 * makes the whole answer -1.
 */
#include "qlibc/log.h"
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitMaxDiskGet(EBoxHandle *unit)
{
	if (!unit)
		return -1;
	int total = 0;
	for (EBoxHandle *chip = unit->next; chip; chip = chip->next) {
		if (!chip->MaxDiskGet)
			continue;
		int n = chip->MaxDiskGet(chip);
		if (n < 0) {
			QLOG(LOG_ERR, "failed to get disk number of host %u", chip->host);
			return -1;
		}
		total += n;
	}
	return total;
}
