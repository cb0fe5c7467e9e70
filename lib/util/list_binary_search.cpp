/*
 * Bisects the items low..high of a sorted list for str, in byte or case-folded order.
 */
#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"

extern "C" int QLIBCSzListBinarySearch(SzList *list, int high, int low, const char *str, int casefold)
{
	if (!list || !str || (low <= high && (low < 0 || high >= list->count))) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	while (low <= high) {
		const int mid = (low + high) / 2;
		const char *item = qlibc::szlist::ItemStr(list, mid);
		const int cmp = qlibc::szlist::Compare(str, item, casefold);
		// A failed case comparison ends the search (strcmp may return -2 itself).
		if (casefold && cmp == -2)
			break;
		if (cmp == 0)
			return mid;
		if (cmp < 0)
			high = mid - 1;
		else
			low = mid + 1;
	}
	// Missed: ~low, the one's complement of where str belongs; past all 3 items of a list low ends
	// at 3, giving -4.
	return ~low;
}
