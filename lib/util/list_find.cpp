#include <cstring>

#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"

using namespace qlibc::szlist;

extern "C" int QLIBCSzListFind(SzList *list, const char *str)
{
	// A case-sorted list is not in byte order, so bisection by strcmp would miss items.
	if (!list || !str || CaseSorted(list->sortMode)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (ByteSorted(list->sortMode)) {
		int at = QLIBCSzListBinarySearch(list, list->count - 1, 0, str, 0);
		return at >= 0 ? at : -1;
	}
	const uint32_t *items = Items(list);
	for (int32_t i = 0; i < list->count; ++i) {
		if (!IsGap(items[i]) && strcmp(At(list, items[i]), str) == 0)
			return i;
	}
	return -1;
}
