/*
 * Appends a record at the list's tail; null arguments are ignored, and an allocation failure is
 * only logged, leaving the record unlinked.
 */
#include "disk_internal.h"
#include "disk_list_internal.h"
#include "quorhw/disk_info.h"

extern "C" void QUORDiskInfoListPush(DiskInfoList **head, DiskInfo *info)
{
	if (!head || !info)
		return;
	if (!quorhw::disk::DiskInfoListAppend(head, info))
		QLOG(LOG_ERR, "Failed to allocate, errno=%m");
}
