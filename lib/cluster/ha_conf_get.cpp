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
	char key[HA_CONF_KEY_MAX] = {};
	if (!HAConfKeyResolve(type, index, &real, key))
		return -1;
	const bool cached = HAConfTypeIsCached(real);
	char value[HA_CONF_VALUE_MAX] = {};
	if (!cached || !HAConfCacheKeyRead(key, value)) {
		// Absent from both: callers that can live without it log their own text.
		if (!HAConfFileKeyRead(HA_CONF_PATH, key, value))
			return -1;
		if (cached && !HAConfCacheStore(key, value))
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
