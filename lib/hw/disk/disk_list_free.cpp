/*
 * Frees a list node by node, each record with it; a null head does nothing.
 */
#include <cstdlib>

#include "quorhw/disk_info.h"

extern "C" void QUORDiskInfoListFree(DiskInfoList *head)
{
	while (head) {
		DiskInfoList *next = head->next;
		QUORDiskInfoFree(head->info);
		free(head);
		head = next;
	}
}
