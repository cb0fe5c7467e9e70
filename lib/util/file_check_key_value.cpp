/*
 * 1 when the key's value equals expected ignoring case, else 0; def when the key is absent or its
 * value empty.
 */
#include <strings.h>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"

extern "C" int QLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int def)
{
	if (!path || !key || !expected) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	// A value too long for these 512 bytes makes the read fail, so it counts as 0.
	char value[512] = {};
	int ret = QLIBCFileGetKeyValue(path, key, value, sizeof(value), 0);
	if (ret < 0) {
		QLOG(LOG_DEBUG, "QLIBCFileGetKeyValue(%s) failed " QLIBC_ERR_FMT, key, QLIBC_ERR_ARGS);
		return 0;
	}
	if (ret == 0)
		return def;
	return strcasecmp(value, expected) == 0 ? 1 : 0;
}
