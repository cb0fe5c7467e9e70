// Files the cluster package and this library keep in world-writable /tmp: only
// root's own, unwritable by others, are believed.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ha_internal.h"
#include "raii.h"

namespace {

bool Trusted(const struct stat &st)
{
	return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

int HATmpFileIsTrusted(const char *path) noexcept
{
	struct stat st;
	return path && lstat(path, &st) == 0 && Trusted(st) ? 1 : 0;
}

int HATmpFileDropUntrusted(const char *path) noexcept
{
	struct stat st;
	if (!path || lstat(path, &st) != 0)
		return 0;
	if (Trusted(st))
		return 1;
	// unlink removes a link itself, never its target; a directory stays.
	if (!S_ISDIR(st.st_mode)) {
		int saved = errno;
		unlink(path);
		errno = saved;
	}
	return 0;
}

FILE *HATmpFileOpenRead(const char *path) noexcept
{
	if (!path)
		return nullptr;
	qlibc::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	struct stat st;
	if (!fd || fstat(fd.get(), &st) != 0 || !Trusted(st))
		return nullptr;
	FILE *fp = fdopen(fd.get(), "r");
	if (fp)
		fd.release();
	return fp;
}

int HATmpFileCreate(const char *path) noexcept
{
	if (!path)
		return -1;
	qlibc::UniqueFd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
	if (!fd)
		return -1;
	// 0644 whatever the umask: readers believe only files others cannot write.
	return fchmod(fd.get(), 0644) == 0 ? 0 : -1;
}

int HATmpDirOpen(const char *dir) noexcept
{
	if (!dir) {
		errno = EINVAL;
		return -1;
	}
	qlibc::UniqueFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (!fd) {
		if (errno == ELOOP)
			errno = ENOTDIR;
		return -1;
	}
	struct stat st;
	if (fstat(fd.get(), &st) != 0)
		return -1;
	if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
		errno = EPERM;
		return -1;
	}
	return fd.release();
}
