// The verdict file is built privately and put in place whole, so the user
// interface never reads half a verdict and nothing planted in /tmp is written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "raii.h"
#include "updater_precheck.h"

namespace {

// The private file of this run; empty until the first key is set.
char gszVerdictWork[64];

bool CreateWorkFile()
{
	char name[] = UPDT_SZF_PRECHECK_VERDICT ".XXXXXX";
	qlibc::UniqueFd fd(mkostemp(name, O_CLOEXEC));
	// The user interface reads it as another user: readable whatever the umask.
	if (!fd || fchmod(fd.get(), 0644) != 0) {
		if (fd)
			unlink(name);
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return false;
	}
	snprintf(gszVerdictWork, sizeof(gszVerdictWork), "%s", name);
	return true;
}

constexpr int kPlantedDepth = 16;

// Removes the tree name below dir without following a link anywhere: each
// level is opened by its descriptor, so a name swapped meanwhile is never
// taken for a directory it does not stand for. true when it is gone.
bool RemoveTreeAt(int dir, const char *name, int depth)
{
	if (unlinkat(dir, name, 0) == 0 || errno == ENOENT)
		return true;
	if ((errno != EISDIR && errno != EPERM) || depth >= kPlantedDepth)
		return false;
	qlibc::UniqueFd sub(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	if (!sub)
		return false;
	int listFd = fcntl(sub.get(), F_DUPFD_CLOEXEC, 0);
	DIR *list = listFd >= 0 ? fdopendir(listFd) : nullptr;
	if (!list) {
		if (listFd >= 0)
			close(listFd);
		return false;
	}
	bool ok = true;
	while (struct dirent *e = readdir(list)) {
		if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
		    !RemoveTreeAt(sub.get(), e->d_name, depth + 1))
			ok = false;
	}
	closedir(list);
	return ok && unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

// The verdict file is this program's own name: whatever someone put there
// (a directory, which a rename cannot replace) goes, and the verdict takes
// its place.
bool PutVerdictInPlace(const char *work)
{
	for (int tries = 0; tries < 3; ++tries) {
		if (rename(work, UPDT_SZF_PRECHECK_VERDICT) == 0)
			return true;
		if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST)
			return false;
		if (renameat2(AT_FDCWD, work, AT_FDCWD, UPDT_SZF_PRECHECK_VERDICT, RENAME_EXCHANGE) == 0) {
			// What was planted now stands at the private name.
			if (!RemoveTreeAt(AT_FDCWD, work, 0))
				QLOG(LOG_ERR, "Failed to remove %s, err=%m", work);
			return true;
		}
		if (errno != ENOENT && !RemoveTreeAt(AT_FDCWD, UPDT_SZF_PRECHECK_VERDICT, 0))
			return false;
	}
	return false;
}

} // namespace

extern "C" int UPDTPreCheckSetVerdict(const char *key, const char *value)
{
	if (!gszVerdictWork[0] && !CreateWorkFile())
		return -1;
	return QLIBCFileSetKeyValue(gszVerdictWork, key, value, QLIBC_KV_FORMAT_DEFAULT) == 1 ? 1 : -1;
}

extern "C" int UPDTPreCheckEndVerdict(void)
{
	if (!gszVerdictWork[0])
		return 0;
	int ret = 0;
	if (!PutVerdictInPlace(gszVerdictWork)) {
		QLOG(LOG_ERR, "Failed to rename %s to %s, err=%m", gszVerdictWork, UPDT_SZF_PRECHECK_VERDICT);
		unlink(gszVerdictWork);
		ret = -1;
	}
	gszVerdictWork[0] = '\0';
	return ret;
}
