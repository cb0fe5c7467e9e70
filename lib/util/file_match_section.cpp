/*
 * 1 when line is the header "[section]" with only white space after it, 0 when not, -1 on null
 * input.
 */
#include <cctype>
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"

extern "C" int QLIBCFileMatchSection(const char *line, int len, const char *section)
{
	if (!line || !section) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (line[0] != '[')
		return 0;
	size_t n = strlen(section);
	// Example: section "net" matches "[net]  " but not "[network]".
	if (strncmp(line + 1, section, n) != 0 || line[1 + n] != ']')
		return 0;
	for (int i = static_cast<int>(n) + 2; i < len; ++i) {
		if (!isspace(static_cast<unsigned char>(line[i])))
			return 0;
	}
	return 1;
}
