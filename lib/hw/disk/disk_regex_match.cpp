#include <cstring>
#include <regex.h>

#include "quorhw/disk.h"

extern "C" int QUORDiskRegexMatch(const char *szText, const char *szPattern, int cflags, int eflags, int whole)
{
	if (!szPattern)
		return 0;
	regex_t re;
	// The span of the match is asked for, so REG_NOSUB must not suppress it.
	if (regcomp(&re, szPattern, cflags & ~REG_NOSUB) != 0)
		return 0;
	int result = 0;
	regmatch_t match[1];
	if (szText && regexec(&re, szText, 1, match, eflags) == 0) {
		result = 1;
		if (whole && (match[0].rm_so != 0 || static_cast<size_t>(match[0].rm_eo) != strlen(szText)))
			result = 0;
	}
	regfree(&re);
	return result;
}
