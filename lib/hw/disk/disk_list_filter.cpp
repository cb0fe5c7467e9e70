/*
 * Unlinks and frees every node the reject callback accepts, keeping the others in order, and
 * returns how many remain; null arguments give 0.
 */
#include <cstdlib>

#include "quorhw/disk_info.h"

extern "C" int QUORDiskInfoListFilter(DiskInfoList **head, DiskInfoListRejectFn reject)
{
	if (!head || !reject)
		return 0;
	int kept = 0;
	// link always addresses the pointer to the current node, so removing the head needs no special
	// case.
	DiskInfoList **link = head;
	while (*link) {
		DiskInfoList *node = *link;
		if (reject(node)) {
			*link = node->next;
			QUORDiskInfoFree(node->info);
			free(node);
		} else {
			++kept;
			link = &node->next;
		}
	}
	return kept;
}
