/*
 * Returns the next non-empty token from strsep, skipping the empty ones that adjacent delimiters
 * produce, and null once the input is used up.
 */
#include <cstring>

#include "qlibc/str.h"

extern "C" char *QLIBCStrSepNonEmpty(char **cursor, const char *delimiters)
{
	if (!cursor || !delimiters || !*cursor)
		return nullptr;
	char *token;
	while ((token = strsep(cursor, delimiters)) != nullptr) {
		if (*token)
			return token;
	}
	return nullptr;
}
