/*
 * Copies the name of a "[name]" header line into buf; 0 when the line is no header or the name
 * does not fit.
 */
#include <cstdio>

#include "qlibc/keyvalue.h"

extern "C" int QLIBCFileSectionNameGet(const char *line, int len, char *buf, int buflen)
{
	if (!line || !buf || len < 0 || line[0] != '[')
		return 0;
	const char *name;
	int namelen;
	if (!QLIBCFileSectionHeaderParse(line, len, &name, &namelen) || namelen >= buflen)
		return 0;
	snprintf(buf, static_cast<size_t>(buflen), "%.*s", namelen, name);
	return 1;
}
