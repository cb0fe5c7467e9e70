/*
 * Appends to the caller's list the mount point of each /proc/mounts entry that is not aufs and
 * that passes an optional filter. The filter can require a path prefix and read-write or read-only
 * options.
 */
#include <cstring>
#include <mntent.h>

#include "fs_internal.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorsdk/fs.h"

namespace {

bool Passes(const FSPathFilter *filter, const struct mntent &ent)
{
	if (!filter)
		return true;
	if (filter->prefix && strncmp(ent.mnt_dir, filter->prefix, strlen(filter->prefix)) != 0)
		return false;
	// A want of 0 accepts any options.
	if (filter->want == 0)
		return true;
	const char *opts = ent.mnt_opts ? ent.mnt_opts : "";
	// Only the first two characters of the options count: with want set to FS_PATH_WANT_RO alone,
	// an entry whose options begin with rw is dropped.
	return (strncmp(opts, "rw", 2) == 0 && (filter->want & FS_PATH_WANT_RW)) ||
	       (strncmp(opts, "ro", 2) == 0 && (filter->want & FS_PATH_WANT_RO));
}

} // namespace

extern "C" int QUORFSPathEnum(const FSPathFilter *filter, SzList **list)
{
	if (!list || !*list) {
		QLOG(LOG_DEBUG, "bad parameter");
		return -1;
	}
	quorsdk::UniqueMountTable table(setmntent(quorsdk::kMountTable, "r"));
	if (!table) {
		QLOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
		return -1;
	}
	struct mntent ent;
	char line[quorsdk::kMountLineSize];
	while (getmntent_r(table.get(), &ent, line, sizeof(line))) {
		if (!ent.mnt_dir || (ent.mnt_type && strcmp(ent.mnt_type, "aufs") == 0))
			continue;
		if (!Passes(filter, ent))
			continue;
		// A list that cannot take a mount point would be an incomplete answer.
		if (QLIBCSzListPush(list, ent.mnt_dir) < 0)
			return -1;
	}
	// When a push fails, the entries already pushed stay in the list.
	return 0;
}
