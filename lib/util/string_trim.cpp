/*
 * Trims the characters in charset, or blanks, tabs and line ends by default, from both ends
 * through TrimInto.
 */
#include "qlibc/str.h"
#include "string_trim_internal.h"

extern "C" int QLIBCStrTrim(char *src, char *dst, const char *charset)
{
	const char *set = charset ? charset : " \t\n\r";
	auto inSet = [set](char c) { return c != '\0' && strchr(set, c) != nullptr; };
	return qlibc::TrimInto(src, dst, inSet, false, __FILE_NAME__, __LINE__);
}
