// Helpers shared by the attribute-cache and status-debug operations.
#ifndef QUORHW_DISK_ATTR_INTERNAL_H
#define QUORHW_DISK_ATTR_INTERNAL_H

#include <cstdio>
#include <cstring>

#include "disk_internal.h"
#include "quorhw/disk_attr.h"

namespace quorhw::disk {

// Longest disk name that may become a directory under the attribute cache.
constexpr size_t kDiskNameSize = 256;

// The file of attr in the disk's cache directory; false when the disk path has
// no safe name, attr is no single path component or the path does not fit.
inline bool AttrCachePath(const char *szDiskPath, const char *attr, char *path, size_t cbPath)
{
	char name[kDiskNameSize];
	if (!DiskNameFromPath(szDiskPath, name, sizeof(name)) || !IsSafeName(attr))
		return false;
	int n = snprintf(path, cbPath, SZD_DISK_ATTR_CACHE "%s/%s", name, attr);
	return n > 0 && static_cast<size_t>(n) < cbPath;
}

} // namespace quorhw::disk

#endif
