#include <cstring>

#include "list_internal.h"
#include "qlibc/szlist.h"

// Like QLIBCStrTok, but empty tokens between adjacent delimiters are kept.
extern "C" int QLIBCStrSep(const char *str, const char *delimiters, SzList **list)
{
	return qlibc::szlist::PushTokens(str, delimiters, list, strsep, __FILE_NAME__, __LINE__);
}
