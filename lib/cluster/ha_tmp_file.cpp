// Files the cluster package and this library keep in world-writable /tmp: only
// what passes the one trust rule is believed.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ha_internal.h"
#include "qlibc/log.h"
#include "qlibc/trust.h"
#include "raii.h"

int HATmpFileIsTrustedAt(int dir, const char *name) noexcept
{
	return QLIBCTrustFilePresentAt(dir, name);
}

int HATmpFileIsTrusted(const char *path) noexcept
{
	return HATmpFileIsTrustedAt(AT_FDCWD, path);
}

int HATmpFileDropUntrustedAt(int dir, const char *name) noexcept
{
	struct stat st;
	if (!name || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return 0;
	if (QLIBCTrustFileStat(&st))
		return 1;
	// unlink removes a link itself, never its target; a directory stays.
	// Either way the caller goes on as if nothing were there: that must show.
	int saved = errno;
	if (!S_ISDIR(st.st_mode)) {
		QLOG(LOG_ERR, "%s is not root's own file, removed", name);
		unlinkat(dir, name, 0);
	} else {
		QLOG(LOG_ERR, "%s is not root's own file, refused", name);
	}
	errno = saved;
	return 0;
}

int HATmpFileDropUntrusted(const char *path) noexcept
{
	return HATmpFileDropUntrustedAt(AT_FDCWD, path);
}

FILE *HATmpFileOpenRead(const char *path) noexcept
{
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(AT_FDCWD, path, O_RDONLY, 0));
	if (!fd)
		return nullptr;
	FILE *fp = fdopen(fd.get(), "r");
	if (fp)
		fd.release();
	return fp;
}

int HATmpFileCreateAt(int dir, const char *name) noexcept
{
	// 0644 whatever the umask: readers believe only files others cannot write.
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0644));
	return fd ? 0 : -1;
}

int HATmpFileCreate(const char *path) noexcept
{
	return HATmpFileCreateAt(AT_FDCWD, path);
}

int HATmpDirOpen(const char *dir) noexcept
{
	return QLIBCTrustDirOpenAt(AT_FDCWD, dir);
}

int HATmpDirMakeOpen(const char *dir, int *mkdir_errno) noexcept
{
	if (mkdir_errno)
		*mkdir_errno = 0;
	bool created = false;
	if (dir && mkdir(dir, 0755) == 0)
		created = true;
	else if (dir && errno != EEXIST && mkdir_errno)
		*mkdir_errno = errno;
	int fd = HATmpDirOpen(dir);
	// 0755 whatever the umask.
	if (fd >= 0 && created)
		fchmod(fd, 0755);
	return fd;
}
