/*
 * Case-folded lookup of str; a byte-sorted list is refused, since its order does not follow folded
 * comparison.
 */
#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"

extern "C" int QLIBCSzListCaseFind(SzList *list, const char *str)
{
	if (!list || !str || qlibc::szlist::ByteSorted(list->sortMode)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	return qlibc::szlist::Lookup(list, str, true);
}
