/*
 * Reads the main HA interface name into buf, only while HA is running, with an HAPriorityBoost
 * held for the whole call.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_running.h"

extern "C" int HAConfMainIfGet(char *buf, int len)
{
	if (!buf || len <= 0) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	HAPriorityBoost boost;
	if (HAIsRunning() != 1)
		return -1;
	// The whole buffer is zeroed before the read.
	memset(buf, 0, static_cast<size_t>(len));
	return HAConfGet(HA_CONF_HA_IF_MAIN, 0, buf, len);
}
