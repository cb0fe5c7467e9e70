/*
 * Trims blanks, tabs and line ends at both ends, then one pair of enclosing double quotes.
 */
#include "qlibc/str.h"
#include "string_trim_internal.h"

extern "C" int QLIBCStrTrimSpace(char *src, char *dst)
{
	auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
	return qlibc::TrimInto(src, dst, blank, true, __FILE_NAME__, __LINE__);
}
