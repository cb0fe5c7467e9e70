/*
 * Clears what is known of the remote node: is_hybrid becomes "false" and the remote host, IP and
 * all of its MAC slots become empty.
 */
#include "ha_internal.h"
#include "quorha/ha_conf.h"

extern "C" int HAConfRemoteInfoClean(void)
{
	if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
		HA_LOG(ERROR, "conf", "failed to clean is_hybrid.");
		return -1;
	}
	if (HAConfSet(HA_CONF_REMOTE_HOST, 0, "") != 0) {
		HA_LOG(ERROR, "conf", "failed to clean remote host.");
		return -1;
	}
	if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
		HA_LOG(ERROR, "conf", "failed to clean remote ip.");
		return -1;
	}
	// The first failure stops the run; keys set before it keep their new values.
	for (int i = 0; i < HA_CONF_INDEX_COUNT; ++i) {
		if (HAConfSet(HA_CONF_REMOTE_MAC, i, "") != 0) {
			HA_LOG(ERROR, "conf", "failed to clean remote mac.");
			return -1;
		}
	}
	return 0;
}
