// Owners for C resources, shared inside the libraries and the driver (never in a public header).
#ifndef QLIBC_RAII_H
#define QLIBC_RAII_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <unistd.h>

#include "qlibc/szhash.h"
#include "qlibc/szlist.h"

namespace qlibc {

// unique_ptr owners for stdio, directory, heap, SzList and SzHash handles; unique_ptr calls the
// deleter only for a non-null pointer.
struct FileCloser {
	void operator()(FILE *fp) const { fclose(fp); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

struct DirCloser {
	void operator()(DIR *dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct FreeDeleter {
	void operator()(void *p) const { free(p); }
};
template <typename T> using UniqueMalloc = std::unique_ptr<T, FreeDeleter>;

struct SzListDeleter {
	void operator()(SzList *list) const { QLIBCSzListFree(list); }
};
using UniqueSzList = std::unique_ptr<SzList, SzListDeleter>;

struct SzHashDeleter {
	void operator()(SzHash *table) const { QLIBCSzHashFree(table); }
};
using UniqueSzHash = std::unique_ptr<SzHash, SzHashDeleter>;

// A file descriptor closed on scope exit; close keeps errno.
class UniqueFd {
public:
	UniqueFd() = default;
	// Takes ownership of fd; any negative value means empty.
	explicit UniqueFd(int fd) : fd_(fd) {}
	UniqueFd(UniqueFd &&o) noexcept : fd_(o.release()) {}
	// Closes any descriptor held here before taking over o's.
	UniqueFd &operator=(UniqueFd &&o) noexcept
	{
		reset(o.release());
		return *this;
	}
	~UniqueFd() { reset(); }
	int get() const { return fd_; }
	// Descriptor 0 counts as held.
	explicit operator bool() const { return fd_ >= 0; }
	// Hands the descriptor to the caller unclosed and leaves this empty.
	int release()
	{
		int fd = fd_;
		fd_ = -1;
		return fd;
	}
	void reset(int fd = -1)
	{
		if (fd_ >= 0) {
			// errno is restored so that a failure code set before the close survives it.
			int saved = errno;
			close(fd_);
			errno = saved;
		}
		fd_ = fd;
	}

private:
	int fd_ = -1;
};

} // namespace qlibc

#endif
