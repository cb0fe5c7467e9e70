/*
 * Drops gap entries from the item table in place, keeping item order, and gives each gap's table
 * slot back to free.
 */
#include "list_internal.h"
#include "qlibc/szlist.h"

using namespace qlibc::szlist;

extern "C" void QLIBCSzListCompact(SzList *list)
{
	if (!list)
		return;
	uint32_t *items = Items(list);
	int32_t kept = 0;
	for (int32_t i = 0; i < list->count; ++i) {
		if (!IsGap(items[i]))
			items[kept++] = items[i];
	}
	list->free += (list->count - kept) * kItemSize;
	list->count = kept;
}
