/*
 * Builds a service's config path from the format for its file type. It first checks the arguments,
 * and checks that the name stays one path component.
 */
#include <cstdio>
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorsdk/servicecfg.h"

namespace {

// Indexed by ServiceCfgType, so the type check must keep the index within 0 to 2.
const char *const kPathFormats[] = {
	"/usr/quor/etc/quorservice.d/%s.cfg",
	"/usr/quor/etc/quorservice.override/%s.cfg",
	"/run/quorservice/service/%s.cfg",
};

// A name must stay one component inside its directory: reads delete and writes
// replace the file it names.
bool IsConfinedName(const char *name)
{
	return *name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/');
}

} // namespace

extern "C" int QUORServiceCfgConfigPathGet(int type, const char *szServ, char *szPath, int cbPath)
{
	// Picks the first null or size fault in argument order so the log names it before the error is
	// recorded.
	const char *failed = !szServ ? "((void *)0) != szServ" : !szPath ? "((void *)0) != szPath"
							       : cbPath <= 0 ? "0 < cbPath" : nullptr;
	if (failed) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", failed, 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (type < 0 || type > 2 || !IsConfinedName(szServ)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	// E.g. type 1 and "nfs" give "/usr/quor/etc/quorservice.override/nfs.cfg"; a too-small buffer
	// gets a cut path, not a refusal.
	snprintf(szPath, cbPath, kPathFormats[type], szServ);
	return 0;
}
