#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "ha_conf_internal.h"
#include "ha_internal.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"

extern "C" int HAConfHashSave(SzHash *hash)
{
	if (!hash) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	if (QLIBCFileSetKeys(HA_CONF_PATH, hash, nullptr, HA_CONF_LINE_FORMAT) <= 0) {
		HA_LOG(ERROR, "conf", "Failed to set keys to ha.conf");
		return -1;
	}
	// The cache would answer the old values: later reads go to the new file.
	if (unlink(HA_CONF_CACHE_PATH) != 0)
		HA_LOG(WARN, "conf", "Failed to remove /tmp/.ha.conf: %m");
	return 0;
}
