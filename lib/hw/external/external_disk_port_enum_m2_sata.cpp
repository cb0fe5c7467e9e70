/*
 * Builds a glob pattern list that holds "/sys/block/nvc*" unless M.2 SATA is blocked. The
 * glob-and-port check fills the caller's list from it, and the list is then sorted bytewise.
 */
#include "../../util/raii.h"
#include "qlibc/feature.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorhw/disk_port.h"

extern "C" int QUORExternalDiskPortEnumM2Sata(SzList **ppNames)
{
	if (!ppNames || !*ppNames) {
		QLOG(LOG_ERR, "device name list can not be NULL");
		return -1;
	}
	qlibc::UniqueSzList patterns(QLIBCSzListAlloc(1024));
	if (!patterns)
		return -1;
	if (!QLIBCConfIsBlockM2Sata()) {
		// The push takes the list by address, so ownership goes out and comes back, even on
		// failure.
		SzList *list = patterns.release();
		int pushed = QLIBCSzListPush(&list, "/sys/block/nvc*");
		patterns.reset(list);
		if (pushed < 0)
			return -1;
	}
	if (QUORDiskPathGlobAndPortCheck(patterns.get(), nullptr, 0, ppNames) != 0) {
		QLOG(LOG_ERR, "QUORDiskPathGlobAndPortCheck fail!");
		return -1;
	}
	QLIBCSzListSort(*ppNames, QLIBC_SZLIST_SORT_BYTE);
	return 0;
}
