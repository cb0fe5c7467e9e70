/*
 * Lists the physical disks behind a device: the multipath slaves when multipath is supported,
 * otherwise a one-entry list holding the device's name.
 */
#include "disk_internal.h"
#include "qlibc/feature.h"
#include "quorhw/disk.h"
#include "../../util/raii.h"

extern "C" int QUORDiskPhysicalListGet(const char *szDevice, SzList **ppslDiskList)
{
	if (!szDevice || !ppslDiskList) {
		QUOR_DISK_BAD_ARG(!szDevice ? "(((void *)0) != szDevice)" : "(NULL != ppslDiskList)");
		return -1;
	}
	if (QLIBCConfSupportMultipath())
		return QUORDiskDmSlavesGet(szDevice, ppslDiskList);
	char name[4096];
	if (QUORDevNameGet(szDevice, name, sizeof(name)) != 0) {
		QLOG(LOG_ERR, "Can't get the device name %s", szDevice);
		return -1;
	}
	qlibc::UniqueSzList list(QLIBCSzListAlloc(1024));
	// The push may move the list, so the pointer leaves its owner for the call and returns to it
	// whatever the outcome, which keeps the list freed on failure.
	SzList *l = list.release();
	int pushed = l ? QLIBCSzListPush(&l, name) : -1;
	list.reset(l);
	if (pushed < 0) {
		QLOG(LOG_ERR, "Failed to alloc disk list");
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	*ppslDiskList = list.release();
	return 0;
}
