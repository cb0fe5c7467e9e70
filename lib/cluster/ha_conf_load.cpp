#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha_conf_internal.h"
#include "ha_conf_record_internal.h"
#include "ha_internal.h"
#include "qlibc/keyvalue.h"

namespace {

// 1 when the key was read into its field, 0 when absent, -1 on a read error.
int LoadKey(HAConf *conf, HAConfType type, int index, const char *key)
{
	char value[HA_CONF_VALUE_MAX] = {};
	int r = QLIBCFileGetKeyValue(HA_CONF_PATH, key, value, sizeof(value), 0);
	if (r < 0) {
		HA_LOG(ERROR, "conf", "Failed to get key:%s", key);
		return -1;
	}
	if (r == 0)
		return 0;
	// A value longer than its field keeps what fits.
	snprintf(HAConfFieldOf(conf, type, index), kHAConfFields[type].size, "%s", value);
	return 1;
}

} // namespace

extern "C" int HAConfLoad(HAConf *conf)
{
	if (!conf) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	// The file itself, never the cache; absent keys leave their fields alone.
	bool found = false;
	for (HAConfType type = 0; type < HA_CONF_HA_IF; ++type) {
		int r = LoadKey(conf, type, 0, kHAConfKeyNames[type]);
		if (r == 0)
			HA_LOG(DEBUG, "conf", "There is no key:%s", kHAConfKeyNames[type]);
		found |= r > 0;
	}
	for (HAConfType type = HA_CONF_HA_IF; type <= HA_CONF_MAC1; ++type) {
		for (int i = 0; i < HA_CONF_INDEX_COUNT; ++i) {
			char key[HA_CONF_KEY_MAX];
			snprintf(key, sizeof(key), "%s%d", kHAConfKeyNames[type], i);
			int r = LoadKey(conf, type, i, key);
			if (r == 0)
				HA_LOG(ERROR, "conf", "There is no key:%s", key);
			found |= r > 0;
		}
	}
	return found ? 0 : -1;
}
