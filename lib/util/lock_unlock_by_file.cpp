/*
 * Unlocks and closes a descriptor, returning 1 on success and 0 on any failure.
 */
#include <sys/file.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/lock.h"

extern "C" int QLIBCFileUnlockByFile(int fd)
{
	if (fd < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	// A failed unlock returns with fd still open.
	if (flock(fd, LOCK_UN) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_UNLOCK);
		return 0;
	}
	if (close(fd) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_CLOSE);
		return 0;
	}
	return 1;
}
