#include <cstring>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/str.h"

extern "C" int QLIBCFileLineKeyMatch(char *line, const char *key)
{
	if (!line || !key) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	if (line[0] == ';' || line[0] == '#')
		return 0;
	// A line that starts with "=" is keyed on the text up to its second "=".
	char *start = line[0] == '=' ? line + 1 : line;
	if (char *eq = strchr(start, '='))
		*eq = '\0';
	QLIBCStrTrimSpace(start, nullptr);
	return strcmp(start, key) == 0 ? 1 : 0;
}
