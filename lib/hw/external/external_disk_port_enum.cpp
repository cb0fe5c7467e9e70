/*
 * Lists the disk names of one port type. The type picks sysfs block patterns, and the glob check
 * keeps only the matches classified as that type. These are appended to the caller's list, which
 * is then sorted by bytes.
 */
#include <cstdio>

#include "../../util/raii.h"
#include "qlibc/feature.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorhw/disk_port.h"

namespace {

// The sysfs patterns of a port type's disk names; false for a type no name has.
bool Patterns(DiskPortType type, SzList **list)
{
	auto prefix = [list](const char *p) {
		char pattern[32];
		snprintf(pattern, sizeof(pattern), "/sys/block/%s*", p);
		return QLIBCSzListPush(list, pattern) >= 0;
	};
	switch (type) {
	case DISK_PORT_TYPE_INTERNAL:
	case DISK_PORT_TYPE_ESATA:
	case DISK_PORT_TYPE_EUNIT:
	case DISK_PORT_TYPE_USB:
		return prefix("sd");
	case DISK_PORT_TYPE_QUORBOOT:
		return QLIBCSzListPush(list, "/sys/block/quorboot") >= 0;
	case DISK_PORT_TYPE_ISCSI:
		return prefix("isd");
	case DISK_PORT_TYPE_CACHE:
		// Cache disks may be sd or nvc devices; nvc patterns are skipped when M.2 SATA is blocked,
		// and that still counts as success.
		return prefix("sd") && (QLIBCConfIsBlockM2Sata() || prefix("nvc"));
	case DISK_PORT_TYPE_SYSTEM:
		return prefix("sysd");
	default:
		QLOG(LOG_ERR, "disk port type doesn't exist");
		return false;
	}
}

} // namespace

extern "C" int QUORExternalDiskPortEnum(DiskPortType type, SzList **ppNames)
{
	// UNKNOWN is refused here; any other type without patterns fails in Patterns.
	if (type == DISK_PORT_TYPE_UNKNOWN || !ppNames || !*ppNames) {
		QLOG(LOG_ERR, "device name list can not be NULL");
		return -1;
	}
	qlibc::UniqueSzList patterns(QLIBCSzListAlloc(1024));
	if (!patterns)
		return -1;
	// Patterns may replace the list pointer, so the list goes in raw and the holder takes back
	// what comes out.
	SzList *list = patterns.release();
	bool known = Patterns(type, &list);
	patterns.reset(list);
	if (!known)
		return -1;
	const int types[] = {type};
	if (QUORDiskPathGlobAndPortCheck(patterns.get(), types, 1, ppNames) != 0) {
		QLOG(LOG_ERR, "QUORDiskPathGlobAndPortCheck fail!");
		return -1;
	}
	// The whole caller list is sorted, including names it held before.
	QLIBCSzListSort(*ppNames, QLIBC_SZLIST_SORT_BYTE);
	return 0;
}
