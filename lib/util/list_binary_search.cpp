#include <cstring>

#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "qlibc/unicode.h"

extern "C" int QLIBCSzListBinarySearch(SzList *list, int high, int low, const char *str, int casefold)
{
	if (!list || !str || (low <= high && (low < 0 || high >= list->count))) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	while (low <= high) {
		const int mid = (low + high) / 2;
		const char *item = qlibc::szlist::ItemStr(list, mid);
		int cmp;
		if (casefold) {
			cmp = QLIBCUnicodeUtf8StrCaseCmp(str, item);
			if (cmp == -2)
				break;
		} else {
			cmp = strcmp(str, item);
		}
		if (cmp == 0)
			return mid;
		if (cmp < 0)
			high = mid - 1;
		else
			low = mid + 1;
	}
	return ~low;
}
