#ifndef QLIBC_STRING_TRIM_INTERNAL_H
#define QLIBC_STRING_TRIM_INTERNAL_H

#include <cstring>

#include "qlibc/error.h"

namespace qlibc {

// Shared body of the two trimmers: strips the characters accepted by isTrim at both
// ends and, when asked, one pair of enclosing double quotes.
template <typename Pred>
int TrimInto(char *src, char *dst, Pred isTrim, bool dropQuotes, const char *file, int line)
{
	if (!src) {
		QLIBCErrorSet(QLIBC_ERR_BAD_PARAMETERS, file, line);
		return -1;
	}
	size_t len = strlen(src);
	// A destination inside src after its first byte would be overrun by the copy.
	if (dst && dst > src && dst <= src + len) {
		QLIBCErrorSet(QLIBC_ERR_BAD_PARAMETERS, file, line);
		return -1;
	}
	if (!dst)
		dst = src;
	const char *begin = src;
	while (*begin && isTrim(*begin))
		++begin;
	const char *end = src + len;
	while (end > begin && isTrim(end[-1]))
		--end;
	if (dropQuotes && end - begin >= 2 && begin[0] == '"' && end[-1] == '"') {
		++begin;
		--end;
	}
	size_t n = static_cast<size_t>(end - begin);
	memmove(dst, begin, n);
	dst[n] = '\0';
	return static_cast<int>(n);
}

} // namespace qlibc

#endif
