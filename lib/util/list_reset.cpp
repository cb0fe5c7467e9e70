/*
 * Empties the list in place, keeping its block size and sort mode, and returns the same list.
 */
#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"

extern "C" SzList *QLIBCSzListReset(SzList *list)
{
	if (!list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	qlibc::szlist::InitEmpty(list, list->size);
	return list;
}
