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
#include "updater.h"
#include "updater_patch_files.h"

namespace {

int gPatchDirFd = -1;
char gPatchDirName[32] = "";
int gChildScopes = 0;

} // namespace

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

void UPDTKeepPatchDir(int fd)
{
	if (gPatchDirFd >= 0)
		close(gPatchDirFd);
	gPatchDirFd = fd;
	gPatchDirName[0] = '\0';
	if (fd >= 0)
		snprintf(gPatchDirName, sizeof(gPatchDirName), "/proc/self/fd/%d", fd);
}

int UPDTPatchDirFd(void)
{
	return gPatchDirFd;
}

const char *UPDTPatchDir(void)
{
	return gPatchDirFd >= 0 ? gPatchDirName : gszUpdaterDir;
}

bool UPDTSyncPatchDir(void)
{
	if (gPatchDirFd >= 0)
		return fsync(gPatchDirFd) == 0;
	qlibc::UniqueFd fd(open(gszUpdaterDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	return fd && fsync(fd.get()) == 0;
}

UPDTShownPath UPDTShowPath(const char *path)
{
	UPDTShownPath shown;
	const char *dir = UPDTPatchDir();
	const size_t len = strlen(dir);
	if (path && dir != gszUpdaterDir && strncmp(path, dir, len) == 0 && (path[len] == '/' || path[len] == '\0'))
		snprintf(shown.text, sizeof(shown.text), "%s%s", gszUpdaterDir, path + len);
	else
		snprintf(shown.text, sizeof(shown.text), "%s", path ? path : "");
	return shown;
}

UPDTPatchDirForChildren::UPDTPatchDirForChildren()
{
	if (gChildScopes++ == 0 && gPatchDirFd >= 0)
		fcntl(gPatchDirFd, F_SETFD, 0);
}

UPDTPatchDirForChildren::~UPDTPatchDirForChildren()
{
	if (--gChildScopes == 0 && gPatchDirFd >= 0)
		fcntl(gPatchDirFd, F_SETFD, FD_CLOEXEC);
}
