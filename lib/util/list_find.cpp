#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"

extern "C" int QLIBCSzListFind(SzList *list, const char *str)
{
	// A case-sorted list is not in byte order, so bisection by strcmp would miss items.
	if (!list || !str || qlibc::szlist::CaseSorted(list->sortMode)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	return qlibc::szlist::Lookup(list, str, false);
}
