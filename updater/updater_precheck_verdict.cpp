// The verdict file is built privately and put in place whole, so the user
// interface never reads half a verdict and nothing planted in /tmp is written.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/trust.h"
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

// Moves what someone planted at name into a directory only root can enter and
// leaves it there: a tree may hold another user's files that its planter could
// not remove, so none of it is removed as root. true when the name is free.
bool SetAside(const char *name)
{
	char aside[PATH_MAX];
	int moved = QLIBCTrustNameSetAsideAt(AT_FDCWD, name, aside, sizeof(aside));
	if (moved > 0)
		QLOG(LOG_ERR, "%s was taken by someone else, moved aside to %s", UPDT_SZF_PRECHECK_VERDICT, aside);
	else if (moved < 0)
		QLOG(LOG_ERR, "Failed to move %s aside, err=%m", name);
	return moved >= 0;
}

// The verdict file is this program's own name: whatever someone put there
// (a directory, which a rename cannot replace) is swapped out, and the verdict
// takes its place.
bool PutVerdictInPlace(const char *work)
{
	for (int tries = 0; tries < 3; ++tries) {
		if (rename(work, UPDT_SZF_PRECHECK_VERDICT) == 0)
			return true;
		if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST)
			return false;
		if (renameat2(AT_FDCWD, work, AT_FDCWD, UPDT_SZF_PRECHECK_VERDICT, RENAME_EXCHANGE) == 0) {
			// What was planted now stands at the private name.
			SetAside(work);
			return true;
		}
		if (errno != ENOENT && !SetAside(UPDT_SZF_PRECHECK_VERDICT))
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
