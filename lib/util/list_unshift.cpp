/*
 * Inserts str at index 0; *list may be replaced when the list grows.
 */
#include "qlibc/szlist.h"

extern "C" int QLIBCSzListUnshift(SzList **list, const char *str)
{
	return QLIBCSzListInsert(list, 0, str);
}
