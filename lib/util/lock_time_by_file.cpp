#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "lock_internal.h"
#include "qlibc/error.h"
#include "qlibc/lock.h"

extern "C" int QLIBCFileLockTimeByFile(const char *path, int exclusive, int timeout, int *fd)
{
	if (!path || !fd) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	// Close-on-exec: a program started while the lock is held must not keep it.
	*fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
	if (*fd < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return 0;
	}
	const int op = exclusive ? (LOCK_EX | LOCK_NB) : (LOCK_SH | LOCK_NB);
	const long long tries = qlibc::LockTries(timeout);
	for (long long n = 0; tries < 0 || n < tries; ++n) {
		if (n > 0)
			usleep(qlibc::kLockRetryMicros);
		if (flock(*fd, op) == 0)
			return 1;
	}
	// The descriptor stays open in *fd; closing it is the caller's part.
	QLIBC_ERR_RECORD(QLIBC_ERR_LOCK);
	return 0;
}
