/*
 * Locks a whole MTD device when lock is 1; every other value, as Unlock passes, unlocks it.
 */
#include "mtd_internal.h"

extern "C" int QUORMTDILock(const char *device, int lock)
{
	if (!device) {
		MTD_LOG("parameter error");
		return -1;
	}
	return quorhw::mtd::WholeDeviceRequest(__func__, device, lock == 1 ? MEMLOCK : MEMUNLOCK);
}

extern "C" int QUORMTDUnlock(const char *device)
{
	return QUORMTDILock(device, 0);
}
