/*
 * Enumerates the internal-port disks into a scratch list, then appends each name not containing
 * "nvc" to the caller's list, which must already exist. A failed push returns -1 with earlier
 * names left appended.
 */
#include <cstring>

#include "../../util/raii.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorhw/disk_port.h"

extern "C" int QUORExternalDiskPortEnumInternal(SzList **ppNames)
{
	if (!ppNames || !*ppNames) {
		QLOG(LOG_ERR, "device name list can not be NULL");
		return -1;
	}
	qlibc::UniqueSzList internal(QLIBCSzListAlloc(1024));
	if (!internal) {
		QLOG(LOG_ERR, "Fail to enumerate the internal disks");
		return -1;
	}
	// The enumeration takes the list by address and may replace it, so ownership is handed over
	// and taken back before any return.
	SzList *list = internal.release();
	int rc = QUORExternalDiskPortEnum(DISK_PORT_TYPE_INTERNAL, &list);
	internal.reset(list);
	if (rc != 0) {
		QLOG(LOG_ERR, "Fail to enumerate the internal disks");
		return -1;
	}
	for (int i = 0; i < internal->count; ++i) {
		const char *name = QLIBCSzListGet(internal.get(), i);
		if (!strstr(name, "nvc") && QLIBCSzListPush(ppNames, name) < 0)
			return -1;
	}
	return 0;
}
