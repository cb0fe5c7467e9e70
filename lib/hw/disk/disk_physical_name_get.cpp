/*
 * Writes the name of the first physical disk behind a device: the first multipath slave when
 * multipath is supported, otherwise the device's own name.
 */
#include <cstdio>

#include "disk_internal.h"
#include "qlibc/feature.h"
#include "quorhw/disk.h"
#include "../../util/raii.h"

extern "C" int QUORDiskPhysicalNameGet(const char *szDevice, char *szDiskName, int cbDiskName)
{
	// The first failed check picks the condition text that gets logged.
	const char *failed = !szDevice ? "(((void *)0) != szDevice)"
			     : !szDiskName ? "(((void *)0) != szDiskName)"
			     : cbDiskName <= 0 ? "(0 < cbDiskName)"
					       : nullptr;
	if (failed) {
		QUOR_DISK_BAD_ARG(failed);
		return -1;
	}
	if (QLIBCConfSupportMultipath()) {
		SzList *raw = nullptr;
		if (QUORDiskDmSlavesGet(szDevice, &raw) != 0) {
			QLOG(LOG_ERR, "Failed to disk list from multipath device %s", szDevice);
			return -1;
		}
		// The slave list is freed on return, whatever is copied.
		qlibc::UniqueSzList list(raw);
		const char *first = QLIBCSzListGet(list.get(), 0);
		// An empty slave list still counts as success, with an empty name, and a longer name is
		// cut to the buffer.
		snprintf(szDiskName, static_cast<size_t>(cbDiskName), "%s", first ? first : "");
		return 0;
	}
	if (QUORDevNameGet(szDevice, szDiskName, cbDiskName) != 0) {
		QLOG(LOG_ERR, "Can't get the device name %s", szDevice);
		return -1;
	}
	return 0;
}
