#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/trust.h"
#include "trust_internal.h"

namespace qlibc {

int TrustFileDrop(int dir, const char *name, bool setTreeAside)
{
	if (!name) {
		errno = EINVAL;
		return -1;
	}
	struct stat st;
	if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? 1 : -1;
	if (QLIBCTrustFileStat(&st))
		return 1;
	// unlink removes a link itself, never its target; rmdir only an empty
	// directory, so nothing below another user's directory is touched.
	bool isDir = S_ISDIR(st.st_mode);
	if (unlinkat(dir, name, isDir ? AT_REMOVEDIR : 0) == 0) {
		QLOG(LOG_ERR, "%s is not root's own file, removed", name);
		return 1;
	}
	if (errno == ENOENT)
		return 1;
	// A tree may hold what even its owner could not remove: it is moved aside
	// whole, never removed.
	if (setTreeAside && isDir && (errno == ENOTEMPTY || errno == EEXIST)) {
		char aside[PATH_MAX];
		int moved = QLIBCTrustNameSetAsideAt(dir, name, aside, sizeof(aside));
		if (moved > 0)
			QLOG(LOG_ERR, "%s is not root's own file, moved aside to %s", name, aside);
		if (moved >= 0)
			return 1;
		int e = errno;
		QLOG(LOG_ERR, "%s is not root's own file and cannot be moved aside [%m]", name);
		errno = e;
		return -1;
	}
	if (isDir && (errno == ENOTEMPTY || errno == EEXIST || errno == EBUSY)) {
		QLOG(LOG_ERR, "%s is not root's own file, refused", name);
		errno = EPERM;
		return 0;
	}
	int e = errno;
	QLOG(LOG_ERR, "%s is not root's own file and cannot be removed [%m]", name);
	errno = e;
	return -1;
}

} // namespace qlibc

extern "C" int QLIBCTrustFileDropAt(int dir, const char *name)
{
	return qlibc::TrustFileDrop(dir, name, false);
}
