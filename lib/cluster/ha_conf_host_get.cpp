/*
 * Copies the configured HA hostname into buf, cut to len, while an HAPriorityBoost is held; -1 on
 * failure.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"

extern "C" int HAConfHostGet(char *buf, int len)
{
	if (!buf || len <= 0) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	HAPriorityBoost boost;
	if (HAConfGet(HA_CONF_HA_HOSTNAME, 0, buf, len) != 0) {
		HA_LOG(ERROR, "conf", "Failed to get host from conf.");
		return -1;
	}
	return 0;
}
