/*
 * Reads a node's host name from the configuration into buf; returns 1 for a non-empty name, and 0
 * for a bad node type or a failed or empty read.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_status.h"

extern "C" int HANodeHostGet(HANodeType type, char *buf, int len)
{
	HAConfType conf = HANodeTypeToConfType(type);
	if (conf == HA_CONF_INVALID) {
		HA_LOG(ERROR, "node", "%s", strerror(EINVAL));
		return 0;
	}
	if (HAConfGet(conf, 0, buf, len) != 0 || !*buf) {
		HA_LOG(DEBUG, "node", "Failed to get host");
		return 0;
	}
	return 1;
}
