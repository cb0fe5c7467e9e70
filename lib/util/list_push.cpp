/*
 * Appends str by inserting it at index count, so *list may be replaced when the list grows.
 */
#include "qlibc/error.h"
#include "qlibc/szlist.h"

extern "C" int QLIBCSzListPush(SzList **list, const char *str)
{
	if (!list || !*list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	return QLIBCSzListInsert(list, (*list)->count, str);
}
