/*
 * Reads one key of the cluster-file-system package's config file into buf. If that file is not a
 * regular file it returns 0 and leaves buf untouched; otherwise buf is cleared and the key-value
 * reader's result is returned.
 */
#include <cstring>

#include "qlibc/file.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "quorsdk/volume.h"
#include "volume_internal.h"

extern "C" int QUORGlusterfsConfValueGet(const char *key, char *buf, int len)
{
	if (!key) {
		QLOG(LOG_ERR, "Bad Parameter");
		return -1;
	}
	// No package installed: nothing set.
	if (!QLIBCFileIsRegular(quorsdk::kGlusterConf))
		return 0;
	if (buf && len > 0)
		memset(buf, 0, len);
	return QLIBCFileGetKeyValue(quorsdk::kGlusterConf, key, buf, len, 0);
}
