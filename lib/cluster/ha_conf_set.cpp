#include <cerrno>
#include <cstring>

#include "ha_conf_internal.h"
#include "ha_internal.h"
#include "qlibc/keyvalue.h"

extern "C" int HAConfSet(HAConfType type, int index, const char *value)
{
	if (!value) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	HAConfType real = HA_CONF_INVALID;
	char key[HA_CONF_KEY_MAX] = {};
	if (!HAConfKeyResolve(type, index, &real, key))
		return -1;
	if (QLIBCFileSetKeyValue(HA_CONF_PATH, key, value, HA_CONF_LINE_FORMAT) != 1) {
		HA_LOG(ERROR, "conf", "Failed to set key: %s", kHAConfKeyNames[real]);
		return -1;
	}
	// Both files in step: a cached key is answered from the cache from now on.
	if (HAConfTypeIsCached(real) && !HAConfCacheStore(key, value)) {
		HA_LOG(ERROR, "conf", "Failed to set key: %s", kHAConfKeyNames[real]);
		return -1;
	}
	return 0;
}
