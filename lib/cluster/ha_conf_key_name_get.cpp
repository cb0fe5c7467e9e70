/*
 * Builds the configuration key of a real type: the table's name alone below HA_CONF_HA_IF, the
 * name followed by the decimal index for indexed types.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha_conf_internal.h"
#include "ha_internal.h"

extern "C" int HAConfKeyNameGet(HAConfType type, unsigned int index, char key[HA_CONF_KEY_MAX])
{
	// A negative type is as far off the table as one above 40.
	if (static_cast<uint32_t>(type) > HA_CONF_MAC1 || !key) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return 0;
	}
	if (type < HA_CONF_HA_IF) {
		snprintf(key, HA_CONF_KEY_MAX, "%s", kHAConfKeyNames[type]);
		return 1;
	}
	// Example: the indexed name "mac0_" with index 3 becomes "mac0_3"; an index of
	// HA_CONF_INDEX_COUNT or more is refused.
	if (index >= HA_CONF_INDEX_COUNT) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return 0;
	}
	snprintf(key, HA_CONF_KEY_MAX, "%s%d", kHAConfKeyNames[type], static_cast<int>(index));
	return 1;
}
