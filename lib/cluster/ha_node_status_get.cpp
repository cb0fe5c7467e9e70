/*
 * Reports a node's health by finding its configured host name and translating the cluster
 * manager's state bits for it. HOST0 and HOST1 map straight to their keys. LOCAL and REMOTE are
 * placed by matching this machine's original host name against host0 and host1.
 */
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_host.h"
#include "quorha/ha_running.h"
#include "quorha/ha_status.h"

extern "C" HANodeStatus HANodeStatusGet(HANodeType type)
{
	if (type == 0)
		return HA_NODE_STATUS_UNKNOWN;
	// While the cluster or its daemon is down, LOCAL and HOST0 report standalone and every other
	// type reports none.
	if (HAIsRunning() == 0 || HAIsDaemonAlive() == 0)
		return type == HA_NODE_LOCAL || type == HA_NODE_HOST0 ? HA_NODE_STATUS_STANDALONE : HA_NODE_STATUS_NONE;

	char own[HA_HOSTNAME_LEN] = {};
	if (HAOriginalHostnameGet(own) < 1) {
		HA_LOG(ERROR, "node", "Failed to get host name");
		own[0] = '\0';
	}
	char host0[HA_HOSTNAME_LEN] = {};
	char host1[HA_HOSTNAME_LEN] = {};
	if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0)) != 0)
		host0[0] = '\0';
	if (HAConfGet(HA_CONF_HOST1, 0, host1, sizeof(host1)) != 0)
		host1[0] = '\0';

	const char *name = nullptr;
	switch (type) {
	case HA_NODE_HOST0:
		name = host0;
		break;
	case HA_NODE_HOST1:
		name = host1;
		break;
	case HA_NODE_LOCAL:
	case HA_NODE_REMOTE:
		// Example: the own name equals host1, so LOCAL reads host1 and REMOTE reads host0; with no
		// match, name stays null.
		if (strcmp(host0, own) == 0)
			name = type == HA_NODE_LOCAL ? host0 : host1;
		else if (strcmp(host1, own) == 0)
			name = type == HA_NODE_LOCAL ? host1 : host0;
		if (!name) {
			HA_LOG(INFO, "node", "Failed to check node %d", static_cast<int>(type));
			return HA_NODE_STATUS_UNKNOWN;
		}
		break;
	default:
		return HA_NODE_STATUS_UNKNOWN;
	}
	if (!*name)
		return HA_NODE_STATUS_NONE;

	HANodeCrmBits bits = HANodeCrmStatusGet(name);
	HA_LOG(INFO, "node", "node:%d. crmst:0x%x", static_cast<int>(type), static_cast<unsigned int>(bits));
	// Failure bits win. OFFLINE alone or with UNCLEAN is offline, and OFFLINE with other bits is a
	// warning. ONLINE alone is online, and ONLINE with extras is a warning.
	if (bits & HA_NODE_CRM_ONFAIL)
		return HA_NODE_STATUS_ERROR;
	if (bits == HA_NODE_CRM_OFFLINE || bits == (HA_NODE_CRM_OFFLINE | HA_NODE_CRM_UNCLEAN))
		return HA_NODE_STATUS_OFFLINE;
	if (bits & HA_NODE_CRM_OFFLINE)
		return HA_NODE_STATUS_WARNING_OFFLINE;
	if (bits == HA_NODE_CRM_ONLINE)
		return HA_NODE_STATUS_ONLINE;
	if (bits & HA_NODE_CRM_ONLINE)
		return HA_NODE_STATUS_WARNING_ONLINE;
	return HA_NODE_STATUS_UNKNOWN;
}
