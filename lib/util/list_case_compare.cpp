/*
 * qsort comparator: orders two elements of a const char * array case-insensitively.
 */
#include "qlibc/szlist.h"
#include "qlibc/unicode.h"

extern "C" int QLIBCSzListCaseCompare(const void *a, const void *b)
{
	return QLIBCUnicodeUtf8StrCaseCmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}
