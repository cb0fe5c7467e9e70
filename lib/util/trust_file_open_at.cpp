#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/trust.h"
#include "raii.h"

namespace {

// Open failures that mean "something is there, but not a file we may use": a
// link (O_NOFOLLOW), a directory opened for writing, a FIFO or socket without a
// reader opened for writing.
bool IsPlanted(int err)
{
	return err == ELOOP || err == EISDIR || err == ENXIO;
}

// Root's own file with one name whose mode is not yet the caller's.
bool OursButLoose(const struct stat &st, mode_t mode)
{
	return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 07777) != mode;
}

} // namespace

extern "C" int QLIBCTrustFileOpenAt(int dir, const char *name, int flags, mode_t mode)
{
	// O_TRUNC would empty whatever is there before it is checked: the caller
	// truncates the checked descriptor instead.
	if (!name || (flags & O_TRUNC)) {
		errno = EINVAL;
		return -1;
	}
	qlibc::UniqueFd fd(openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
	if (!fd) {
		if (IsPlanted(errno)) {
			QLOG(LOG_ERR, "%s is not root's own file, refused", name);
			errno = EPERM;
		}
		return -1;
	}
	struct stat st;
	if (fstat(fd.get(), &st) != 0)
		return -1;
	if ((flags & O_CREAT) && OursButLoose(st, mode)) {
		if (fchmod(fd.get(), mode) != 0 || fstat(fd.get(), &st) != 0)
			return -1;
	}
	if (!QLIBCTrustFileStat(&st)) {
		// The caller goes on as if nothing were there: that must show.
		QLOG(LOG_ERR, "%s is not root's own file, refused", name);
		errno = EPERM;
		return -1;
	}
	return fd.release();
}
