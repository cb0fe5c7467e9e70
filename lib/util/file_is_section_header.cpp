/*
 * 1 when line opens with "[" and its last non-space character is "]".
 */
#include "qlibc/keyvalue.h"

extern "C" int QLIBCFileIsSectionHeader(const char *line, int len)
{
	if (!line || len < 0 || line[0] != '[')
		return 0;
	const char *name;
	int namelen;
	return QLIBCFileSectionHeaderParse(line, len, &name, &namelen);
}
