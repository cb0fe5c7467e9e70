/*
 * Returns 1 when the local CIB has a node element whose id is the node's host name, and 0 when it
 * has none or the name is missing or refused.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmIsNodeExist(HANodeType node)
{
	char host[HA_HOSTNAME_LEN];
	if (!HACrmHostGet(node, host))
		return 0;
	HA_LOG(DEBUG, "libcrm", "%s: %d", "HACrmIsNodeExist", static_cast<int>(node));
	char xpath[1024];
	// The host name has passed HACrmHostGet's check before it goes into the XPath.
	if (HASnprintf(xpath, sizeof(xpath), "//node[@id=\"%s\"]", host) < 0) {
		HA_LOG(ERROR, "libcrm", "Failed to prepare XPath for query");
		return 0;
	}
	HA_LOG(INFO, "libcrm", "Query node existence with XPath: %s", xpath);
	return HACrmExec(HA_CRM_CIBADMIN_PATH, {"--query", "--local", "--xpath", xpath}) == 0 ? 1 : 0;
}
