#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "qlibc/unicode.h"

using namespace qlibc::szlist;

extern "C" int QLIBCSzListCaseFind(SzList *list, const char *str)
{
	if (!list || !str || ByteSorted(list->sortMode)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (CaseSorted(list->sortMode)) {
		int at = QLIBCSzListBinarySearch(list, list->count - 1, 0, str, 1);
		return at >= 0 ? at : -1;
	}
	const uint32_t *items = Items(list);
	for (int32_t i = 0; i < list->count; ++i) {
		if (!IsGap(items[i]) && QLIBCUnicodeUtf8StrCaseCmp(At(list, items[i]), str) == 0)
			return i;
	}
	return -1;
}
