/*
 * Finds the machine's original host name from the first line of the /tmp copy that
 * HATmpFileOpenRead accepts, else the saved file, else the live host name. It returns 1 on
 * success, -1 for a null buffer, and otherwise the live lookup's result.
 */
#include <cstdio>
#include <cstring>

#include "ha_internal.h"
#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorha/ha_host.h"
#include "raii.h"

extern "C" int HAOriginalHostnameGet(char buf[HA_HOSTNAME_LEN])
{
	if (!buf) {
		HA_LOG(ERROR, "util", "Bad parameter.");
		return -1;
	}
	// The /tmp copy counts only when root alone could have written it.
	qlibc::UniqueFile fp(HATmpFileOpenRead(HA_HOSTNAME_ORIGINAL_TMP));
	if (!fp)
		fp.reset(fopen(HA_HOSTNAME_ORIGINAL_SAVED, "re"));
	char line[HA_HOSTNAME_LEN] = {};
	if (fp && fgets(line, sizeof(line), fp.get()) && line[0]) {
		memcpy(buf, line, sizeof(line));
		return 1;
	}
	int r = HANetLnxGetHostname(buf);
	if (r == 1)
		return 1;
	HA_LOG(ERROR, "util", "Failed to get hostname." QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
	return r;
}
