/*
 * Returns the heartbeat interface name, which is the configured DRBD interface at index 0; -1 on
 * failure.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"

extern "C" int HAConfHeartbeatIfGet(char *buf, int len)
{
	if (!buf || len <= 0) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	if (HAConfGet(HA_CONF_DRBD_IF, 0, buf, len) != 0) {
		HA_LOG(ERROR, "conf", "Failed to get heartbeat interface.");
		return -1;
	}
	return 0;
}
