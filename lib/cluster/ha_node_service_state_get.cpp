/*
 * Works out which cluster services a node carries by asking the cluster manager which marker
 * resources run on its host. The checks run in a fixed order: cluster off or bad type, then safe
 * mode, then node not online, then DUMMY_END before DUMMY_START.
 */
#include "ha_internal.h"
#include "quorha/ha_crm.h"
#include "quorha/ha_host.h"
#include "quorha/ha_node.h"
#include "quorha/ha_running.h"
#include "quorha/ha_status.h"

namespace {

bool RunsOn(const char *host, const char *resource)
{
	return HACrmResourceIsOnNode(host, resource) == 1;
}

} // namespace

extern "C" HANodeServiceState HANodeServiceStateGet(HANodeType type)
{
	if ((type != HA_NODE_LOCAL && type != HA_NODE_REMOTE) || HAIsRunning() == 0)
		return HA_NODE_SERVICE_NOT_AVAILABLE;
	if (HAIsSafeMode() == 1)
		return HA_NODE_SERVICE_SAFE_MODE;
	if (HANodeStatusGet(type) != HA_NODE_STATUS_ONLINE)
		return HA_NODE_SERVICE_NOT_AVAILABLE;
	char host[HA_HOSTNAME_LEN] = "";
	if (HANodeHostGet(type, host, sizeof(host)) != 1) {
		HA_LOG(ERROR, "node", "Failed to get node's hostname");
		return HA_NODE_SERVICE_NOT_AVAILABLE;
	}
	if (RunsOn(host, "DUMMY_END"))
		return HA_NODE_SERVICE_END;
	if (RunsOn(host, "DUMMY_START"))
		return HA_NODE_SERVICE_START;
	// One missing resource among these four leaves the node at ONLINE; only a host running all
	// four reaches ALL.
	for (const char *r : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"})
		if (!RunsOn(host, r))
			return HA_NODE_SERVICE_ONLINE;
	return HA_NODE_SERVICE_ALL;
}
