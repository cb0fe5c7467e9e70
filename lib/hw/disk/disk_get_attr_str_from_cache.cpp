/*
 * Reads one cached disk attribute, chosen by kind, from SZD_DISK_ATTR_CACHE/<disk
 * name>/<attribute> into buf. It returns 1 with an empty buf when the cache file is absent, 0
 * after a read, and -1 on bad input or a read error. At most len - 1 bytes are read, so longer
 * contents are cut without notice.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../../util/raii.h"
#include "disk_attr_internal.h"
#include "qlibc/file.h"
#include "quorhw/disk_attr.h"

namespace {

// kind indexes this array directly, so its order must follow DiskAttrCacheKind from
// DISK_ATTR_CACHE_MODEL to DISK_ATTR_CACHE_TYPE.
const char *const kCacheAttrs[] = {
	SZK_DISK_ATTR_MODEL,
	SZK_DISK_ATTR_SERIAL,
	SZK_DISK_ATTR_IS_BUNDLE_SSD,
	SZK_DISK_ATTR_TYPE,
};

} // namespace

extern "C" int QUORDiskGetAttrStrFromCache(const char *szDiskPath, DiskAttrCacheKind kind, char *buf, int len)
{
	if (!szDiskPath || !buf || len <= 0) {
		QLOG(LOG_ERR, "Invalid input argument");
		return -1;
	}
	// Zeroing first leaves buf terminated on every return, and the absent-file case gives "".
	memset(buf, 0, static_cast<size_t>(len));
	char name[quorhw::disk::kDiskNameSize];
	if (!quorhw::disk::DiskNameFromPath(szDiskPath, name, sizeof(name))) {
		QLOG(LOG_ERR, "Failed ot parse device name from %s", szDiskPath);
		return -1;
	}
	if (kind < DISK_ATTR_CACHE_MODEL || kind > DISK_ATTR_CACHE_TYPE) {
		QLOG(LOG_ERR, "Unknown cache file type: %d", kind);
		return -1;
	}
	const char *attr = kCacheAttrs[kind];
	char path[4096];
	snprintf(path, sizeof(path), SZD_DISK_ATTR_CACHE "%s/%s", name, attr);
	if (!QLIBCFileIsRegular(path))
		return 1;
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLOG(LOG_ERR, "Failed to open %s: %s", attr, strerror(errno));
		return -1;
	}
	// buf was zeroed, so whatever was read stays terminated.
	size_t n = fread(buf, 1, static_cast<size_t>(len) - 1, fp.get());
	// A short read with no error just means end of file.
	if (n < static_cast<size_t>(len) - 1 && ferror(fp.get())) {
		QLOG(LOG_ERR, "fread failed on %s", attr);
		return -1;
	}
	return 0;
}
