/*
 * Returns 1 when the local CIB holds the resource's target-role nvpair, found by the id
 * "<resource>-meta_attributes-target-role", and 0 otherwise or when the XPath can't be formed.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmHasTargetRole(const char *resource)
{
	char xpath[1024];
	if (HASnprintf(xpath, sizeof(xpath), "//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]",
		       resource) < 0) {
		HA_LOG(ERROR, "libcrm", "Failed to prepare XPath for query");
		return 0;
	}
	return HACrmExec(HA_CRM_CIBADMIN_PATH, {"-Ql", "--xpath", xpath}) == 0 ? 1 : 0;
}
