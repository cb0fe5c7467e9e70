// Reading one decimal number from an attribute cache file.
#ifndef QUORHW_DISK_ATTR_NUMBER_INTERNAL_H
#define QUORHW_DISK_ATTR_NUMBER_INTERNAL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "../../util/raii.h"
#include "disk_attr_internal.h"

namespace quorhw::disk {

// The number at the start of the attribute's text (blanks before it and text
// after it allowed) when it lies within [lo, hi]; 0, or -1 with the error code
// recorded at the reader's own line.
inline int AttrCacheNumberGet(const char *szDiskPath, const char *szAttr, long long lo, long long hi,
			      long long *value, const char *file, int line)
{
	qlibc::UniqueFile fp(QUORDiskCacheFileOpen(szDiskPath, szAttr));
	if (!fp) {
		QLIBCErrorSet(QLIBCErrorGet(), file, line);
		return -1;
	}
	char text[256] = {};
	size_t n = fread(text, 1, sizeof(text) - 1, fp.get());
	text[n] = '\0';
	errno = 0;
	char *end = nullptr;
	long long v = strtoll(text, &end, 10);
	if (ferror(fp.get()) || end == text || errno == ERANGE || v < lo || v > hi) {
		QLIBCErrorSet(QLIBC_ERR_READ, file, line);
		return -1;
	}
	*value = v;
	return 0;
}

} // namespace quorhw::disk

#endif
