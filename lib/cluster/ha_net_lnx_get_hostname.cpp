/*
 * Reads the kernel host name under the shared host lock and cuts it at the first dot. It returns 1
 * when the short name was copied to buf, 0 for an empty name (buf emptied) and -1 on error, with
 * the lock released on each path after it was taken.
 */
#include <cstring>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/lock.h"
#include "quorha/ha_host.h"

extern "C" int HANetLnxGetHostname(char buf[HA_HOSTNAME_LEN])
{
	if (!buf) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	// Shared host lock: never a half-written name from a host-name change.
	if (QLIBCFileLock(QLIBC_FILE_LOCK_HOST | QLIBC_FILE_LOCK_SHARED, 5) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_LOCK);
		return -1;
	}
	char name[HA_HOSTNAME_LEN] = {};
	// The buffer starts zeroed, so a name that fills it completely leaves no terminator and is
	// refused rather than cut.
	if (gethostname(name, sizeof(name)) != 0 || name[sizeof(name) - 1] != '\0') {
		QLIBC_ERR_RECORD(QLIBC_ERR_SYSCALL);
		QLIBCFileUnlock(QLIBC_FILE_LOCK_HOST);
		return -1;
	}
	if (char *dot = strchr(name, '.'))
		*dot = '\0';
	int ret = 0;
	if (name[0]) {
		memcpy(buf, name, sizeof(name));
		ret = 1;
	} else {
		buf[0] = '\0';
	}
	QLIBCFileUnlock(QLIBC_FILE_LOCK_HOST);
	return ret;
}
