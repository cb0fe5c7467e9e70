// Helpers shared by the disk name and identity operations.
#ifndef QUORHW_DISK_INTERNAL_H
#define QUORHW_DISK_INTERNAL_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "qlibc/trust.h"

struct DiskInfoList;

// Logs the failed argument check as the other hardware operations do and
// records QLIBC_ERR_BAD_PARAMETERS.
#define QUOR_DISK_BAD_ARG(cond)                                              \
	do {                                                                 \
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", (cond), 0);    \
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);                 \
	} while (0)

namespace quorhw::disk {

// name without a leading "/dev/" (kept when "/dev" is not followed by "/").
inline const char *SkipDevDir(const char *name)
{
	return strncmp(name, "/dev/", 5) == 0 ? name + 5 : name;
}

// A disk, unit, card or model name that may become one component of a path
// under /run/quorstorage/disks/, /sys/block/ or /var/lib/: not empty, no "/",
// not starting with "." (it would climb out of that directory).
inline bool IsSafeName(const char *name)
{
	return name && name[0] != '\0' && name[0] != '.' && !strchr(name, '/');
}

// The name that "/dev/%s" scans out of path (up to the first blank) into name;
// false when there is none, it does not fit cbName, or it is not a safe name.
inline bool DiskNameFromPath(const char *path, char *name, size_t cbName)
{
	if (!path || !name || cbName == 0 || strncmp(path, "/dev/", 5) != 0)
		return false;
	const char *begin = path + 5;
	while (*begin == ' ' || (*begin >= '\t' && *begin <= '\r'))
		++begin;
	size_t n = 0;
	while (begin[n] && begin[n] != ' ' && !(begin[n] >= '\t' && begin[n] <= '\r'))
		++n;
	if (n == 0 || n >= cbName)
		return false;
	memcpy(name, begin, n);
	name[n] = '\0';
	return IsSafeName(name);
}

// /tmp is writable by everyone: a file there is believed only when it passes
// the one trust rule, and it is read through the descriptor that was checked.
// The descriptor, or -1 with errno (EPERM: there but not trusted).
inline int OpenRootOwnedFile(const char *path)
{
	return QLIBCTrustFileOpenAt(AT_FDCWD, path, O_RDONLY, 0);
}

// ---- the enumeration cache file SZF_ENUM_DETAIL_LIST ----

// The records of the cache that mask selects (NULL: every record), in file
// order: their number with the list in *list; 0 with *list untouched when the
// file is missing or not trusted, holds no whole record or none selected (*why
// is then the line to log should the live enumeration fail too); -1 on a read
// or allocation failure.
int EnumCacheRead(const uint32_t *mask, DiskInfoList **list, const char **why);

// Writes one record per node (up to a node without a record) beside the cache
// and renames it into place; the old file stays whole when anything fails.
// false when nothing could be written.
bool EnumCacheWrite(const DiskInfoList *head);

} // namespace quorhw::disk

#endif
