/*
 * Reports 1 when bit DISK_ACTION_SCT_OFF is set in the disk's configured action mask, otherwise 0.
 */
#include <cstdint>

#include "disk_internal.h"
#include "quorhw/disk_action.h"
#include "quorhw/disk_temp.h"

extern "C" int QUORDiskSctOffActionGet(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	uint32_t mask = 0;
	DISK_ACTION_LIST *list = nullptr;
	int sctOff = 0;
	if (QUORDiskConfigDiskActionGet(szDiskPath, &mask, &list) == 0)
		sctOff = (mask >> DISK_ACTION_SCT_OFF) & 1;
	else
		QLOG(LOG_ERR, "Failed to get disk configure action.");
	// The list starts null and is freed on both paths.
	QUORDiskActionListFree(&list);
	return sctOff;
}
