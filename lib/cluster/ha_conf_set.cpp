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
	if (!HAConfTypeMap(static_cast<unsigned int>(type), &real)) {
		HA_LOG(ERROR, "conf", "Failed to map conf type %d to real conf type", static_cast<int>(type));
		return -1;
	}
	char key[HA_CONF_KEY_MAX] = {};
	if (!HAConfKeyNameGet(real, static_cast<unsigned int>(index), key)) {
		HA_LOG(ERROR, "conf", "Failed to get the key of conf type %d, idx %d", static_cast<int>(real), index);
		return -1;
	}
	if (QLIBCFileSetKeyValue(HA_CONF_PATH, key, value, HA_CONF_LINE_FORMAT) != 1) {
		HA_LOG(ERROR, "conf", "Failed to set key: %s", kHAConfKeyNames[real]);
		return -1;
	}
	// Both files in step: a cached key is answered from the cache from now on.
	if (HAConfTypeIsCached(real) && !HAConfCacheStore(key, value, HA_CONF_LINE_FORMAT)) {
		HA_LOG(ERROR, "conf", "Failed to set key: %s", kHAConfKeyNames[real]);
		return -1;
	}
	return 0;
}
