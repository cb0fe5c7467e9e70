/*
 * Sets the IP resource's is-managed meta attribute through crm_resource under the crm-operation
 * lock, then rechecks until HACrmIsManaged reads back the wanted value; it returns 0 either way.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmSetManaged(int managed)
{
	HACrmOperationLock lock;
	if (!lock.held())
		HA_LOG(ERROR, "libcrm", "Failed to lock file for operating %s", "IP");
	const int want = managed ? 1 : 0; // any non-zero asks for "true", which the check reads as 1
	const char *argv[] = {HA_CRM_RESOURCE_PATH, "--resource", "IP", "--set-parameter", "is-managed", "--meta",
			      "--parameter-value", managed ? "true" : "false", nullptr};
	HACrmRunAndWait("IP", HACrmIsManaged, want, const_cast<char *const *>(argv));
	return 0;
}
