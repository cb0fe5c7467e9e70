/*
 * Lowercases src into dst including its NUL, or in place when dst is null. dst needs strlen(src)+1
 * bytes, and the int parameter is ignored.
 */
#include <cctype>
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/str.h"

extern "C" char *QLIBCStrCaseLower(char *src, int, char *dst, unsigned int dstlen)
{
	if (!src) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	size_t len = strlen(src);
	if (!dst) {
		dst = src;
	} else if (dstlen < len + 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BUF_TOO_SMALL);
		return nullptr;
	}
	for (size_t i = 0; i <= len; ++i)
		dst[i] = static_cast<char>(tolower(static_cast<unsigned char>(src[i])));
	return dst;
}
