/*
 * qsort comparator: strcmp order of two elements of a const char * array.
 */
#include <cstring>

#include "qlibc/szlist.h"

extern "C" int QLIBCSzListCompare(const void *a, const void *b)
{
	return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}
