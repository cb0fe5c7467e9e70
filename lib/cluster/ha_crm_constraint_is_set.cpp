/*
 * Returns 1 when the cluster's CIB holds an rsc_location with the type's id on that node's host,
 * and 0 otherwise or on any failure.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmConstraintIsSet(HANodeType node, HAConstraintType type)
{
	// A remote node is answered 0 without a query while the cluster has no passive node.
	if (node == HA_NODE_REMOTE && HAClusterStatusGet() == HA_CLUSTER_STATUS_NO_PASSIVE)
		return 0;
	char host[HA_HOSTNAME_LEN];
	if (!HACrmHostGet(node, host)) {
		HA_LOG(ERROR, "libcrm", "Failed to get host name of node type %d", static_cast<int>(node));
		return 0;
	}
	char id[HA_CRM_ID_MAX];
	if (!HACrmConstraintIdGet(id, type, host))
		return 0;
	char xpath[1024];
	// The node attribute is matched too, so the same id on another host does not count.
	if (HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id=\"%s\" and @node=\"%s\"]", id, host) < 0)
		return 0;
	// The cluster's copy, not only the local one.
	return HACrmExec(HA_CRM_CIBADMIN_PATH, {"--query", "--xpath", xpath}) == 0 ? 1 : 0;
}
