/*
 * Returns 1 when the local CIB has, on the node's host, any of the fixed rule constraints or the
 * node's own standby rule.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "qlibc/proc.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmNodeHasRule(HANodeType node)
{
	char host[HA_HOSTNAME_LEN];
	if (!HACrmHostGet(node, host))
		return 0;
	char own[HA_CRM_ID_MAX];
	if (HASnprintf(own, sizeof(own), "RULE_SB_%s", host) < 0) {
		HA_LOG(ERROR, "libcrm", "Failed to prepare args");
		return 0;
	}
	char xpath[1024];
	// These eight ids are the fixed entries of HACrmConstraintIdGet's table, and own is its
	// standby id, so a new constraint type must be added here as well. The node attribute limits
	// the match to this host.
	if (HASnprintf(xpath, sizeof(xpath),
		       "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or "
		       "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or "
		       "@id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or @id=\"%s\") and (@node=\"%s\")]",
		       own, host) < 0) {
		HA_LOG(ERROR, "libcrm", "Failed to prepare command");
		return 0;
	}
	return QLIBCExec(HA_CRM_CIBADMIN_PATH, "--query", "--local", "--xpath", xpath) == 0 ? 1 : 0;
}
