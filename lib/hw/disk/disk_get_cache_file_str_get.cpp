/*
 * Copies a cached attribute's text into buf.
 */
#include <cstdio>
#include <cstring>

#include "../../util/raii.h"
#include "disk_attr_internal.h"
#include "quorhw/disk_attr.h"

extern "C" int QUORDiskCacheFileStrGet(const char *szDiskPath, const char *szAttr, char *buf, int len)
{
	if (!szDiskPath || !szAttr || !buf || len <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueFile fp(QUORDiskCacheFileOpen(szDiskPath, szAttr));
	if (!fp) {
		// Recording the open error again keeps a missing attribute distinct from one that cannot
		// be read.
		QLIBC_ERR_RECORD(QLIBCErrorGet());
		return -1;
	}
	char text[256] = {};
	// Only the first 255 bytes are read, and buf gets at most len - 1 of them; for example, len 4
	// with "abc\n" gives "abc".
	size_t n = fread(text, 1, sizeof(text) - 1, fp.get());
	if (ferror(fp.get())) {
		QLIBC_ERR_RECORD(QLIBC_ERR_READ);
		return -1;
	}
	// The value as the service wrote it, its newline included.
	size_t keep = n < static_cast<size_t>(len) - 1 ? n : static_cast<size_t>(len) - 1;
	memcpy(buf, text, keep);
	buf[keep] = '\0';
	return 0;
}
