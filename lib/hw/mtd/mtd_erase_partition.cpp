/*
 * Erases a whole MTD device, from 0 to its reported size.
 */
#include "mtd_internal.h"

extern "C" int QUORMTDErasePartition(const char *device)
{
	if (!device) {
		MTD_LOG("parameter error");
		return -1;
	}
	return quorhw::mtd::WholeDeviceRequest(__func__, device, MEMERASE);
}
