/*
 * Returns 1 when the local CIB's node_state for the node's host holds any nvpair whose id contains
 * "fail-count", and 0 otherwise or on failure.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmNodeHasFailedOp(HANodeType node)
{
	char host[HA_HOSTNAME_LEN];
	if (!HACrmHostGet(node, host))
		return 0;
	char xpath[1024];
	// contains() also matches any other id with "fail-count" inside it.
	if (HASnprintf(xpath, sizeof(xpath), "//node_state[@id=\"%s\"]//nvpair[contains(@id,\"fail-count\")]", host) <
	    0) {
		HA_LOG(ERROR, "libcrm", "Failed to prepare XPath for query");
		return 0;
	}
	HA_LOG(INFO, "libcrm", "Query failed operations with XPath: %s", xpath);
	return HACrmExec(HA_CRM_CIBADMIN_PATH, {"--query", "--local", "--xpath", xpath}) == 0 ? 1 : 0;
}
