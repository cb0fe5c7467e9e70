#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "ha_bind_internal.h"
#include "ha_conf_internal.h"
#include "ha_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "quorha/ha_bind.h"

bool HABindStatusWrite(const char *key, int progress) noexcept
{
	bool created = false;
	if (!HATmpFileIsTrusted(HA_BIND_STATUS_PATH)) {
		struct stat st;
		// Another user's file is refused, not replaced: it counts as absent to
		// readers, and this writer does not take over what it holds.
		if (lstat(HA_BIND_STATUS_PATH, &st) == 0) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
			return false;
		}
		// 0644 whatever the umask, or the readers would not believe it.
		if (HATmpFileCreate(HA_BIND_STATUS_PATH) == 0) {
			created = true;
		} else if (!HATmpFileIsTrusted(HA_BIND_STATUS_PATH)) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
			return false;
		}
	}
	char value[16];
	snprintf(value, sizeof(value), "%d", progress);
	if (QLIBCFileSetKeyValue(HA_BIND_STATUS_PATH, key, value, HA_CONF_LINE_FORMAT) != 1) {
		if (created)
			unlink(HA_BIND_STATUS_PATH);
		return false;
	}
	return true;
}
