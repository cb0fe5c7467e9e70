/*
 * Names a node status by indexing kNames with its value; anything outside 0 to
 * HA_NODE_STATUS_ERROR is named unknown.
 */
#include "quorha/ha_status.h"

extern "C" const char *HANodeStatusName(HANodeStatus status)
{
	static const char *const kNames[] = {
		"unknown", "standalone", "none", "online", "warning_online", "warning_offline", "offline", "error",
	};
	if (status < 0 || status > HA_NODE_STATUS_ERROR)
		return kNames[HA_NODE_STATUS_UNKNOWN];
	return kNames[status];
}
