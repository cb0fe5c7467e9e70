/*
 * Splits str at delimiters and pushes each non-empty token, returning the count pushed or -1.
 */
#include "list_internal.h"
#include "qlibc/str.h"
#include "qlibc/szlist.h"

extern "C" int QLIBCStrTok(const char *str, const char *delimiters, SzList **list)
{
	return qlibc::szlist::PushTokens(str, delimiters, list, QLIBCStrSepNonEmpty, __FILE_NAME__, __LINE__);
}
