/*
 * Maps a configuration type to a real one. Types up to HA_CONF_MAC1 map to themselves; the local
 * and remote types pick the 0 or 1 variant by the host direction.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"

extern "C" int HAConfTypeMap(unsigned int type, HAConfType *real)
{
	// The type is unsigned, so a negative one fails here, as does one past HA_CONF_REMOTE_MAC.
	if (type > HA_CONF_REMOTE_MAC || !real) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return 0;
	}
	if (type <= HA_CONF_MAC1) {
		*real = static_cast<HAConfType>(type);
		return 1;
	}
	// Worked out afresh every time: the host names may change under a running process.
	int d = HAConfHostDirectionGet();
	if (d == -1) {
		HA_LOG(ERROR, "conf", "Failed to get host direction");
		HA_LOG(ERROR, "conf", "Failed to map virtual conf type %d to real conf type", static_cast<int>(type));
		return 0;
	}
	// The 0 and 1 variants sit next to each other, so with d 1 HA_CONF_LOCAL_IP gives IP0 + 1,
	// which is IP1, and HA_CONF_REMOTE_IP gives IP1 - 1, which is IP0; d 0 swaps them.
	switch (type) {
	case HA_CONF_LOCAL_DRBD_IP:
		*real = HA_CONF_DRBD_IP0 + d;
		break;
	case HA_CONF_REMOTE_DRBD_IP:
		*real = HA_CONF_DRBD_IP1 - d;
		break;
	case HA_CONF_LOCAL_HOST:
		*real = HA_CONF_HOST0 + d;
		break;
	case HA_CONF_REMOTE_HOST:
		*real = HA_CONF_HOST1 - d;
		break;
	case HA_CONF_LOCAL_IP:
		*real = HA_CONF_IP0 + d;
		break;
	case HA_CONF_REMOTE_IP:
		*real = HA_CONF_IP1 - d;
		break;
	case HA_CONF_LOCAL_MAC:
		*real = HA_CONF_MAC0 + d;
		break;
	default: // HA_CONF_REMOTE_MAC
		*real = HA_CONF_MAC1 - d;
		break;
	}
	return 1;
}
