/*
 * Returns 1 when the local CIB holds an rsc_location with the id on any node, and 0 when none
 * exists or the XPath can't be formed.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmIsConstraintExist(const char *id)
{
	char xpath[1024];
	if (HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id='%s']", id) < 0) {
		HA_LOG(ERROR, "libcrm", "Failed to prepare XPath for query");
		return 0;
	}
	return HACrmExec(HA_CRM_CIBADMIN_PATH, {"-Ql", "--xpath", xpath}) == 0 ? 1 : 0;
}
