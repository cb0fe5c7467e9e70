// The patch directory as a descriptor. Its tools run as root, so it counts only
// when it is root's own under the trust rule, and so is every directory between
// it and the first one someone else could change (one others may write, a
// non-root group may write, or another user owns, such as /tmp or a user's
// share): from there on anyone could have made or swapped the next name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "qlibc/trust.h"
#include "raii.h"
#include "updater_patch_files.h"

int UPDTOpenPatchDir(const char *dir)
{
	if (!dir || !dir[0]) {
		errno = ENOENT;
		return -1;
	}
	// The walk starts at "/": a relative name goes on from the current
	// directory's own path, in which getcwd leaves no link.
	char path[4096];
	char cwd[4096] = "";
	if (dir[0] != '/' && !getcwd(cwd, sizeof(cwd)))
		return -1;
	int n = snprintf(path, sizeof(path), "%s/%s", cwd, dir);
	if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	qlibc::UniqueFd at(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	struct stat st;
	if (!at || fstat(at.get(), &st) != 0)
		return -1;
	bool exposed = !QLIBCTrustDirStat(&st);
	char *save = nullptr;
	for (char *name = strtok_r(path, "/", &save); name; name = strtok_r(nullptr, "/", &save)) {
		qlibc::UniqueFd next(exposed ? QLIBCTrustDirOpenAt(at.get(), name)
					     : openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		if (!next || fstat(next.get(), &st) != 0)
			return -1;
		exposed = exposed || !QLIBCTrustDirStat(&st);
		at = std::move(next);
	}
	// The patch directory itself: its own mode and owner, whatever lies above.
	if (!QLIBCTrustDirStat(&st)) {
		errno = EPERM;
		return -1;
	}
	return at.release();
}
