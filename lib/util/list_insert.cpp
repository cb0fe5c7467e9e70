/*
 * Inserts a copy of str, doubling the block until it fits and storing each new block in *plist. A
 * sorted list takes the binary-search position instead of index; an index past the end fills the
 * skipped slots with gaps.
 */
#include <cstdint>
#include <cstring>

#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "raii.h"

using namespace qlibc::szlist;

extern "C" int QLIBCSzListInsert(SzList **plist, int index, const char *str)
{
	if (!plist || !*plist || !str || index < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	SzList *list = *plist;
	// A string taken from this very list would be freed by a growth below.
	qlibc::UniqueMalloc<char> own;
	if (InBlock(list, str)) {
		own.reset(strdup(str));
		if (!own) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
			return -1;
		}
		str = own.get();
	}
	if (Sorted(list->sortMode)) {
		// An equal item found gives its own index, so the new string goes before it; a miss gives
		// the insertion point.
		int at = QLIBCSzListBinarySearch(list, list->count - 1, 0, str, CaseSorted(list->sortMode));
		index = at >= 0 ? at : ~at;
	}
	const size_t len = strlen(str);
	int64_t cost;
	// Past the end each skipped slot costs a table entry too: count 2, index 4 needs 3 entries
	// plus the string.
	if (index < list->count)
		cost = static_cast<int64_t>(len) + 1 + kItemSize;
	else
		cost = static_cast<int64_t>(len) + 1 + int64_t{kItemSize} * (int64_t{index} - list->count + 1);
	if (cost > INT32_MAX - kHeader) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	while (list->free < cost) {
		SzList *grown = QLIBCSzListExpand(list);
		if (!grown) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
			return -1;
		}
		list = grown;
		*plist = grown;
	}
	const uint32_t off = PlaceString(list, str, len);
	uint32_t *items = Items(list);
	if (index < list->count) {
		memmove(items + index + 1, items + index,
			static_cast<size_t>(list->count - index) * sizeof(uint32_t));
		++list->count;
	} else {
		for (int32_t i = list->count; i < index; ++i)
			items[i] = kGap;
		list->count = index + 1;
	}
	items[index] = off;
	list->free -= static_cast<int32_t>(cost);
	return index;
}
