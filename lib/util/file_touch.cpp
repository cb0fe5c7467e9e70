#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/log.h"
#include "raii.h"

namespace {

// Opens path for writing, creating it when nothing stands there. An existing
// name is opened as it is (links to existing targets followed); a dangling link
// is never followed to create its target. O_NONBLOCK keeps a FIFO without a
// reader from hanging the caller.
int OpenForTouch(const char *path)
{
	constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
	// Two rounds: a name that appears between the two opens is opened as it is.
	for (int round = 0; round < 2; ++round) {
		int fd = open(path, kFlags);
		if (fd >= 0 || errno != ENOENT)
			return fd;
		// Missing, or a dangling link: O_EXCL refuses to follow the latter.
		fd = open(path, kFlags | O_CREAT | O_EXCL, 0666);
		if (fd >= 0 || errno != EEXIST)
			return fd;
		struct stat st;
		if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
			errno = ELOOP;
			return -1;
		}
	}
	errno = EEXIST;
	return -1;
}

} // namespace

extern "C" int QLIBCFileTouch(const char *path)
{
	if (!path) {
		QLOG(LOG_ERR, "Bad parameters");
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (QLIBCFileIsRegular(path))
		return 0;
	qlibc::UniqueFd fd(OpenForTouch(path));
	if (!fd) {
		QLOG(LOG_ERR, "file exist: %s, errno=%m", path);
		return -1;
	}
	return 0;
}
