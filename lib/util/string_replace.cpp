/*
 * Replaces the first occurrence of find in src, writing into dst, or into src itself when dst is
 * null or equals src. Returns 1 after a replacement and 0 when find is absent.
 */
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/str.h"

extern "C" int QLIBCStrReplace(const char *src, const char *find, const char *replace, char *dst, int dstlen)
{
	if (!src || !find || !replace) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	size_t srcLen = strlen(src), findLen = strlen(find), replLen = strlen(replace);
	// Checked before searching, so a short buffer fails even when find is absent.
	long long need = static_cast<long long>(srcLen) + static_cast<long long>(replLen) -
			 static_cast<long long>(findLen) + 1;
	// Example: src "abc", find "b", replace "xyz" needs 3+3-1+1=6 bytes.
	if (dstlen < need) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BUF_TOO_SMALL);
		return -1;
	}
	const char *hit = strstr(src, find);
	if (!hit)
		return 0;
	size_t head = static_cast<size_t>(hit - src);
	const char *tail = hit + findLen;
	size_t tailLen = strlen(tail);
	if (dst && dst != src) {
		memmove(dst, src, head);
		memmove(dst + head, replace, replLen);
		memmove(dst + head + replLen, tail, tailLen + 1);
	} else {
		char *buf = const_cast<char *>(src);
		// The tail moves first so a longer replacement cannot overwrite it.
		memmove(buf + head + replLen, tail, tailLen + 1);
		memcpy(buf + head, replace, replLen);
	}
	return 1;
}
