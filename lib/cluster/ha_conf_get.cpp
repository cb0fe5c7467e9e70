#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha_conf_internal.h"
#include "ha_internal.h"

extern "C" int HAConfGet(HAConfType type, int index, char *buf, int len)
{
	if (!buf || len <= 0) {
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
	const bool cached = HAConfTypeIsCached(real);
	char value[HA_CONF_VALUE_MAX] = {};
	if (!cached || !HAConfCacheKeyRead(key, value)) {
		// Absent from both: callers that can live without it log their own text.
		if (!HAConfFileKeyRead(HA_CONF_PATH, key, value))
			return -1;
		if (cached && !HAConfCacheStore(key, value, nullptr))
			HA_LOG(ERROR, "conf", "Failed to set key");
	}
	if (real == HA_CONF_HA_SN_CUSTOM && len == 31) {
		// The custom serial's callers take the raw 31 bytes, terminated or not.
		memcpy(buf, value, 31);
		return 0;
	}
	snprintf(buf, static_cast<size_t>(len), "%s", value);
	return 0;
}
