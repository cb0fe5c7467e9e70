// Small file helpers shared across the updater.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "raii.h"
#include "updater_file_internal.h"

namespace {

int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

// rm -rf: the tree is walked without following links.
bool UPDTRemoveTree(const char *path)
{
	struct stat st;
	if (lstat(path, &st) != 0)
		return errno == ENOENT;
	return nftw(path, RemoveOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// Flushes a directory's entries (the files created or removed in it).
bool UPDTSyncDir(const char *dir)
{
	qlibc::UniqueFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	return fd && fsync(fd.get()) == 0;
}

int UPDTOpenRegular(const char *path, bool noFollow)
{
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
	if (fd < 0)
		return -1;
	struct stat st;
	int err = 0;
	if (fstat(fd, &st) != 0)
		err = errno;
	else if (!S_ISREG(st.st_mode))
		err = EINVAL;
	if (err != 0) {
		close(fd);
		errno = err;
		return -1;
	}
	return fd;
}

ssize_t UPDTReadAll(int fd, void *buf, size_t len)
{
	char *p = static_cast<char *>(buf);
	size_t got = 0;
	while (got < len) {
		ssize_t n = read(fd, p + got, len - got);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	return static_cast<ssize_t>(got);
}

bool UPDTWriteAll(int fd, const void *buf, size_t len)
{
	const char *p = static_cast<const char *>(buf);
	while (len > 0) {
		ssize_t n = write(fd, p, len);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		if (n == 0) {
			errno = ENOSPC;
			return false;
		}
		p += n;
		len -= static_cast<size_t>(n);
	}
	return true;
}
