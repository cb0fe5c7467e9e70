/*
 * Removes the first item and returns its string; on an empty list Remove rejects index 0.
 */
#include "qlibc/error.h"
#include "qlibc/szlist.h"

extern "C" const char *QLIBCSzListShift(SzList *list)
{
	if (!list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	return QLIBCSzListRemove(list, 0);
}
