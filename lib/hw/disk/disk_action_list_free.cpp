/*
 * Frees every node of a disk action list in turn and leaves the caller's head pointer null.
 */
#include <cstdlib>

#include "qlibc/log.h"
#include "quorhw/disk_action.h"

extern "C" void QUORDiskActionListFree(DISK_ACTION_LIST **ppList)
{
	if (!ppList) {
		QLOG(LOG_ERR, "ERROR: Invalid argument");
		return;
	}
	DISK_ACTION_LIST *node = *ppList;
	while (node) {
		DISK_ACTION_LIST *next = node->next;
		free(node);
		node = next;
	}
	*ppList = nullptr;
}
