// The patch directory as a descriptor. Its tools run as root, so one that lies
// below a world-writable directory (such as /tmp/upd@te) counts only when it,
// and every directory between, is root's own under the trust rule.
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
	// Below a directory that others may write, anyone could have made or
	// linked the next name: from there on only root's own directories pass.
	bool exposed = (st.st_mode & S_IWOTH) != 0;
	char *save = nullptr;
	for (char *name = strtok_r(path, "/", &save); name; name = strtok_r(nullptr, "/", &save)) {
		qlibc::UniqueFd next(exposed ? QLIBCTrustDirOpenAt(at.get(), name)
					     : openat(at.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		if (!next || fstat(next.get(), &st) != 0)
			return -1;
		exposed = exposed || (st.st_mode & S_IWOTH) != 0;
		at = std::move(next);
	}
	return at.release();
}
