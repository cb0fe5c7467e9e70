// The verdict file is built privately and put in place whole, so the user
// interface never reads half a verdict and nothing planted in /tmp is written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
	if (rename(gszVerdictWork, UPDT_SZF_PRECHECK_VERDICT) != 0) {
		QLOG(LOG_ERR, "Failed to rename %s to %s, err=%m", gszVerdictWork, UPDT_SZF_PRECHECK_VERDICT);
		unlink(gszVerdictWork);
		ret = -1;
	}
	gszVerdictWork[0] = '\0';
	return ret;
}
