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

int HATmpFileIsTrustedAt(int dir, const char *name) noexcept
{
	struct stat st;
	return name && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && Trusted(st) ? 1 : 0;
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
	if (Trusted(st))
		return 1;
	// unlink removes a link itself, never its target; a directory stays.
	if (!S_ISDIR(st.st_mode)) {
		int saved = errno;
		unlinkat(dir, name, 0);
		errno = saved;
	}
	return 0;
}

int HATmpFileDropUntrusted(const char *path) noexcept
{
	return HATmpFileDropUntrustedAt(AT_FDCWD, path);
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

int HATmpFileCreateAt(int dir, const char *name) noexcept
{
	if (!name)
		return -1;
	qlibc::UniqueFd fd(openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
	if (!fd)
		return -1;
	// 0644 whatever the umask: readers believe only files others cannot write.
	return fchmod(fd.get(), 0644) == 0 ? 0 : -1;
}

int HATmpFileCreate(const char *path) noexcept
{
	return HATmpFileCreateAt(AT_FDCWD, path);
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
