/*
 * Returns 0 only when the local CIB shows is-managed="false" for the resource.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmIsManaged(const char *resource)
{
	char xpath[1024];
	if (HASnprintf(xpath, sizeof(xpath),
		       "//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]",
		       resource) < 0) {
		HA_LOG(ERROR, "libcrm", "Failed to prepare XPath for query");
		return 1; // no "false" pair known
	}
	// Any nonzero result, a failed run included, counts as managed.
	return HACrmExec(HA_CRM_CIBADMIN_PATH, {"-Ql", "--xpath", xpath}) != 0 ? 1 : 0;
}
