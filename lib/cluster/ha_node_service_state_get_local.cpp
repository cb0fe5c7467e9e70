/*
 * The local node's service state, queried under a priority boost held for the call.
 */
#include "ha_internal.h"
#include "quorha/ha_node.h"

extern "C" HANodeServiceState HANodeServiceStateGetLocal(void)
{
	HAPriorityBoost boost;
	return HANodeServiceStateGet(HA_NODE_LOCAL);
}
