/*
 * Stores a value in a caller's hash under the key for a configuration type. Types before
 * HA_CONF_HA_IF use their name alone, and later types up to HA_CONF_MAC1 append a decimal index.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha_conf_internal.h"
#include "ha_internal.h"
#include "qlibc/szhash.h"

extern "C" int HAConfHashKeySet(SzHash **hash, HAConfType type, const char *value, int index)
{
	// Virtual types are not resolved here.
	if (!hash || !*hash || type < 0 || type > HA_CONF_MAC1 || !value) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	char key[HA_CONF_KEY_MAX];
	if (type < HA_CONF_HA_IF) {
		snprintf(key, sizeof(key), "%s", kHAConfKeyNames[type]);
	} else {
		// Only indexed types check the index, and a negative index is ignored for the others.
		if (index < 0) {
			HA_LOG(ERROR, "conf", "Invalid index: %d", index);
			return -1;
		}
		snprintf(key, sizeof(key), "%s%d", kHAConfKeyNames[type], index);
	}
	if (QLIBCSzHashSetValue(hash, key, value) < 0) {
		// The cluster's shared secret never reaches the log.
		HA_LOG(ERROR, "conf", "Failed to set hash, key: %s, value: %s", key,
		       type == HA_CONF_COROSYNC_KEY ? "***" : value);
		return -1;
	}
	return 0;
}
