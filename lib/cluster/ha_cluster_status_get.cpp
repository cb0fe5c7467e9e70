/*
 * Combines the two nodes' statuses into a cluster status through ordered rules, where the first
 * rule that matches wins. Standalone on either node means not running, even if the other node is
 * in error.
 */
#include "quorha/ha_running.h"
#include "quorha/ha_status.h"

extern "C" HAClusterStatus HAClusterStatusGet(void)
{
	if (HAIsRunning() == 0 || HAIsDaemonAlive() == 0)
		return HA_CLUSTER_STATUS_NOT_RUNNING;
	HANodeStatus a = HANodeStatusGet(HA_NODE_HOST0);
	HANodeStatus b = HANodeStatusGet(HA_NODE_HOST1);
	if (a == HA_NODE_STATUS_STANDALONE || b == HA_NODE_STATUS_STANDALONE)
		return HA_CLUSTER_STATUS_NOT_RUNNING;
	if (a == HA_NODE_STATUS_ONLINE && b == HA_NODE_STATUS_ONLINE)
		return HA_CLUSTER_STATUS_BOTH_ONLINE;
	if (a == HA_NODE_STATUS_ERROR || b == HA_NODE_STATUS_ERROR)
		return HA_CLUSTER_STATUS_NODE_ERROR;
	if ((a == HA_NODE_STATUS_ONLINE && b == HA_NODE_STATUS_NONE) ||
	    (a == HA_NODE_STATUS_NONE && b == HA_NODE_STATUS_ONLINE))
		return HA_CLUSTER_STATUS_NO_PASSIVE;
	// Reached when both nodes are NONE, among other pairs.
	return HA_CLUSTER_STATUS_OTHER;
}
