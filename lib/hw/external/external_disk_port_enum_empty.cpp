/*
 * Runs the glob check with an empty pattern list and no type filter, then copies whatever was
 * found onto the caller's list and sorts it.
 */
#include "../../util/raii.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorhw/disk_port.h"

extern "C" int QUORExternalDiskPortEnumEmpty(SzList **ppNames)
{
	if (!ppNames || !*ppNames) {
		QLOG(LOG_ERR, "device name list can not be NULL");
		return -1;
	}
	qlibc::UniqueSzList found(QLIBCSzListAlloc(1024));
	if (!found) {
		QLOG(LOG_ERR, "unable to allocate pDisklList");
		return -1;
	}
	qlibc::UniqueSzList patterns(QLIBCSzListAlloc(1024));
	if (!patterns) {
		QLOG(LOG_ERR, "unable to allocate pListPatterns");
		return -1;
	}
	// No pattern: the search finds nothing, and nothing is added.
	SzList *list = found.release();
	int rc = QUORDiskPathGlobAndPortCheck(patterns.get(), nullptr, 0, &list);
	found.reset(list);
	if (rc != 0)
		return -1;
	// A failed push returns -1, leaving earlier copies in the caller's list.
	for (int i = 0; i < found->count; ++i)
		if (QLIBCSzListPush(ppNames, QLIBCSzListGet(found.get(), i)) < 0)
			return -1;
	QLIBCSzListSort(*ppNames, QLIBC_SZLIST_SORT_BYTE);
	return 0;
}
