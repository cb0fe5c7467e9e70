/*
 * Removes the last item and returns its string; an empty list makes the index -1, which Remove
 * rejects.
 */
#include "qlibc/error.h"
#include "qlibc/szlist.h"

extern "C" const char *QLIBCSzListPop(SzList *list)
{
	if (!list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	return QLIBCSzListRemove(list, list->count - 1);
}
