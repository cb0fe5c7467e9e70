// List helpers shared by the disk list operations and the enumerations.
#ifndef QUORHW_DISK_LIST_INTERNAL_H
#define QUORHW_DISK_LIST_INTERNAL_H

#include <cstdlib>

#include "quorhw/disk_info.h"

namespace quorhw::disk {

// Appends a node taking info at the tail; false (info still the caller's)
// when the node cannot be allocated.
inline bool DiskInfoListAppend(DiskInfoList **head, DiskInfo *info)
{
	auto *node = static_cast<DiskInfoList *>(calloc(1, sizeof(DiskInfoList)));
	if (!node)
		return false;
	node->info = info;
	DiskInfoList **tail = head;
	while (*tail)
		tail = &(*tail)->next;
	*tail = node;
	return true;
}

// Owner of a list under construction: released unless handed out.
struct DiskInfoListDeleter {
	void operator()(DiskInfoList *head) const { QUORDiskInfoListFree(head); }
};

// Owner of a record not yet in a list.
struct DiskInfoDeleter {
	void operator()(DiskInfo *info) const { QUORDiskInfoFree(info); }
};

} // namespace quorhw::disk

#endif
