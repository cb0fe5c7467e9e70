/*
 * Splits one line at its first '=' and pushes the trimmed key and value onto the list, returning 0
 * or -1. The line is cut in a private copy, so the caller's string is left as it was.
 */
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/str.h"
#include "qlibc/szlist.h"
#include "raii.h"

// Pushes key then value of "key = value"; the value keeps any further "=".
extern "C" int QLIBCStrSepPair(const char *line, SzList **list)
{
	if (!line || !list || !*list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueMalloc<char> copy(strdup(line));
	if (!copy) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	char *key = copy.get();
	char *eq = strchr(key, '=');
	if (!eq) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	*eq = '\0';
	char *value = eq + 1;
	// A non-positive result from trimming the key rejects the line; the value, by contrast, may be
	// left empty.
	if (QLIBCStrTrimSpace(key, nullptr) <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (QLIBCSzListPush(list, key) < 0)
		return -1;
	QLIBCStrTrimSpace(value, nullptr);
	// If this push fails, the key pushed just before stays on the list.
	if (QLIBCSzListPush(list, value) < 0)
		return -1;
	return 0;
}
