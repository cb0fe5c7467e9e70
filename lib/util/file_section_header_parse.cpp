#include <cctype>

#include "qlibc/keyvalue.h"

extern "C" int QLIBCFileSectionHeaderParse(const char *line, int len, const char **name, int *namelen)
{
	if (!line || !name || !namelen)
		return 0;
	*name = line + 1;
	// The last character other than white space must be the closing "]".
	int i = len - 1;
	while (i >= 0 && isspace(static_cast<unsigned char>(line[i])))
		--i;
	if (i <= 0 || line[i] != ']')
		return 0;
	*namelen = i - 1;
	return 1;
}
