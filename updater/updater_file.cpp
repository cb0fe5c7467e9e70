// Small file helpers shared across the updater.
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "raii.h"
#include "updater_file_internal.h"

namespace {

// The nftw callback: remove() takes a file or an already emptied directory, and an entry gone
// meanwhile counts as removed; any other failure returns non-zero, which stops the walk.
int RemoveOne(const char *path, const struct stat *, int, struct FTW *)
{
	return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

// rm -rf: the tree is walked without following links.
bool UPDTRemoveTree(const char *path)
{
	struct stat st;
	// lstat does not follow a link, so a path that is only a dangling link is still removed rather
	// than taken as absent.
	if (lstat(path, &st) != 0)
		return errno == ENOENT;
	// FTW_DEPTH hands over a directory's entries before the directory itself, so remove() finds it
	// empty; FTW_PHYS removes links instead of following them; at most 16 descriptors are held
	// open.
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
	// O_NONBLOCK keeps the open from waiting for a writer when path is a FIFO.
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
	if (fd < 0)
		return -1;
	struct stat st;
	int err = 0;
	if (fstat(fd, &st) != 0)
		err = errno;
	else if (!S_ISREG(st.st_mode))
		err = EINVAL;
	// errno is set again after close so the caller sees fstat's error or EINVAL, not close's.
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
		// A zero write would otherwise loop forever.
		if (n == 0) {
			errno = ENOSPC;
			return false;
		}
		p += n;
		len -= static_cast<size_t>(n);
	}
	return true;
}

int UPDTReadSmall(const char *path, std::string *text, size_t size)
{
	qlibc::UniqueFd fd(UPDTOpenRegular(path, true));
	if (!fd)
		return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
	try {
		// One byte beyond size tells a file of exactly size from a larger one: with size 4, a
		// 5-byte file reads n = 5 and is refused.
		std::string buf(size + 1, '\0');
		ssize_t n = UPDTReadAll(fd.get(), buf.data(), buf.size());
		if (n < 0 || static_cast<size_t>(n) > size)
			return -1;
		buf.resize(static_cast<size_t>(n));
		*text = std::move(buf);
	} catch (const std::bad_alloc &) {
		return -1;
	}
	return 1;
}

bool UPDTHasLine(std::string_view text, std::string_view line)
{
	return text.substr(0, line.size()) == line || text.find("\n" + std::string(line)) != std::string_view::npos;
}

bool UPDTRecordValue(std::string_view text, std::string_view key, std::string_view *value)
{
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find('\n', at);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = text.substr(at, end - at);
		if (line.substr(0, key.size()) == key) {
			*value = line.substr(key.size());
			return true;
		}
		// After the last line end is text.size(), so at passes it and the loop ends.
		at = end + 1;
	}
	return false;
}
