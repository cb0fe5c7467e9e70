/*
 * Gives the constraint id of a type. Only the standby type's id depends on a host; e.g. host node1
 * gives RULE_SB_node1.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

namespace {
const char *const kIds[HA_CONSTRAINT_COUNT] = {
	"RULE_SYNC_DONE", "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC", "RULE_SERV_FAIL", "RULE_MEMSIZE",
	"RULE_PING_SERVER", nullptr, "RULE_VER_MISMATCH", "RULE_TEMP",
};
} // namespace

extern "C" int HACrmConstraintIdGet(char out[HA_CRM_ID_MAX], HAConstraintType type, const char *host)
{
	// A negative or out-of-range type returns 0 before the table is read.
	if (!out || type < 0 || type >= HA_CONSTRAINT_COUNT)
		return 0;
	char standby[HA_CRM_ID_MAX];
	const char *id = kIds[type];
	if (type == HA_CONSTRAINT_STANDBY) {
		// The id goes into XPath and XML texts.
		if (!host || !*host || !HAHostNameCheck("libcrm", host))
			return 0;
		if (HASnprintf(standby, sizeof(standby), "RULE_SB_%s", host) < 0)
			return 0;
		id = standby;
	}
	// A formatting failure of either string returns 0.
	return HASnprintf(out, HA_CRM_ID_MAX, "%s", id) < 0 ? 0 : 1;
}
