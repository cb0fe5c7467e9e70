/*
 * Bounds-checks index and returns that item's string inside the block, or NULL with bad parameters
 * recorded.
 */
#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"

extern "C" const char *QLIBCSzListGet(SzList *list, int index)
{
	if (!list || index < 0 || index >= list->count) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	return qlibc::szlist::ItemStr(list, index);
}
