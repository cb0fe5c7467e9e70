/*
 * Maps each node type to the configuration key for its host; any other type gives HA_CONF_INVALID.
 */
#include "quorha/ha_conf.h"

extern "C" HAConfType HANodeTypeToConfType(HANodeType type)
{
	switch (type) {
	case HA_NODE_LOCAL:
		return HA_CONF_LOCAL_HOST;
	case HA_NODE_REMOTE:
		return HA_CONF_REMOTE_HOST;
	case HA_NODE_HOST0:
		return HA_CONF_HOST0;
	case HA_NODE_HOST1:
		return HA_CONF_HOST1;
	default:
		return HA_CONF_INVALID;
	}
}
