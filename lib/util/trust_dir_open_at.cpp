/*
 * Opens name under dir as a directory without following a link, and returns the descriptor only
 * when its status passes QLIBCTrustDirStat. A link, a non-directory or a refused directory sets
 * errno to EPERM.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/trust.h"
#include "raii.h"

extern "C" int QLIBCTrustDirOpenAt(int dir, const char *name)
{
	if (!name) {
		errno = EINVAL;
		return -1;
	}
	qlibc::UniqueFd fd(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	if (!fd) {
		// A link, or another kind of file, where the directory should be.
		if (errno == ELOOP || errno == ENOTDIR) {
			QLOG(LOG_ERR, "%s is not root's own directory, refused", name);
			errno = EPERM;
		}
		return -1;
	}
	struct stat st;
	if (fstat(fd.get(), &st) != 0)
		return -1;
	if (!QLIBCTrustDirStat(&st)) {
		QLOG(LOG_ERR, "%s is not root's own directory, refused", name);
		errno = EPERM;
		return -1;
	}
	return fd.release();
}
