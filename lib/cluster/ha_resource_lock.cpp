#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ha_internal.h"
#include "ha_resource_lock_table.h"
#include "qlibc/trust.h"
#include "raii.h"

namespace {

constexpr char kUnit[] = "ha_resource_lock";
// Without the trailing "/", which would make a link there be followed.
constexpr char kLockDir[] = "/tmp/ha";

// The lock file opened for reading and writing, never emptied, never through a
// link, and only inside a /tmp/ha that root alone can change.
FILE *OpenLockFile(const char *path)
{
	int mkdirError = 0;
	qlibc::UniqueFd dir(HATmpDirMakeOpen(kLockDir, &mkdirError));
	if (mkdirError != 0) {
		int saved = errno; // the failed open's, for the caller's message
		HA_LOG(ERROR, kUnit, "mkdir failed %s", strerror(mkdirError));
		errno = saved;
	}
	if (!dir)
		return nullptr;
	const char *name = path + strlen(HA_RESOURCE_LOCK_DIR);
	// Root's own lock file is kept at 0644; anything else there is refused.
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(dir.get(), name, O_RDWR | O_CREAT, 0644));
	if (!fd)
		return nullptr;
	FILE *fp = fdopen(fd.get(), "r+");
	if (fp)
		fd.release();
	return fp;
}

} // namespace

extern "C" int HAResourceLock(FILE **handle, HAResourceLockType type, int retries)
{
	if (!handle) {
		HA_LOG(ERROR, kUnit, "Error parameter");
		return -1;
	}
	*handle = nullptr;
	int row = HAResourceLockIndex(type);
	if (row < 0) {
		HA_LOG(ERROR, kUnit, "Error file lock type : %d", static_cast<int>(type));
		return -1;
	}
	const char *path = kHAResourceLockTable[row].path;
	FILE *fp = OpenLockFile(path);
	if (!fp) {
		HA_LOG(ERROR, kUnit, "failed to fopen %s, errno=%m", path);
		return -1;
	}
	for (int attempt = 0;; ++attempt) {
		if (flock(fileno(fp), LOCK_EX | LOCK_NB) == 0) {
			*handle = fp;
			return 0;
		}
		if (attempt >= retries)
			break;
		sleep(1);
	}
	fclose(fp);
	return -1;
}
