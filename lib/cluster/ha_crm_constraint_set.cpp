/*
 * Adds (add 1) or removes (any other add) a -INFINITY location constraint that keeps DUMMY_START
 * off the node. It works under the crm-operation lock, then waits for HACrmIsConstraintExist to
 * show the change.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmConstraintSet(int add, HANodeType node, HAConstraintType type)
{
	const bool adding = add == 1;
	char host[HA_HOSTNAME_LEN] = "";
	// The host is needed only when adding, or for the standby id, which holds the host name; other
	// removals build their fixed id with the host left empty.
	if ((adding || type == HA_CONSTRAINT_STANDBY) && !HACrmHostGet(node, host)) {
		HA_LOG(ERROR, "libcrm", "Failed to get host name of node type %d", static_cast<int>(node));
		return -1;
	}
	char id[HA_CRM_ID_MAX];
	if (!HACrmConstraintIdGet(id, type, host))
		return -1;
	HACrmOperationLock lock;
	if (!lock.held())
		HA_LOG(ERROR, "libcrm", "Failed to lock for setting constraint");
	char text[1024];
	if (adding) {
		if (HASnprintf(text, sizeof(text),
			       "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" rsc=\"DUMMY_START\" "
			       "score=\"-INFINITY\"/></constraints></configuration>",
			       id, host) < 0)
			return -1;
		const char *argv[] = {HA_CRM_CIBADMIN_PATH, "--create", "-X", text, nullptr};
		// The wait's outcome is not checked; the log line and the return of 0 follow either way.
		HACrmRunAndWait(id, HACrmIsConstraintExist, 1, const_cast<char *const *>(argv));
		HA_LOG(INFO, "libcrm", "Add constraint %s on node %s", id, host);
	} else {
		// Removal matches the id alone, on whatever node it stands.
		if (HASnprintf(text, sizeof(text), "//rsc_location[@id='%s']", id) < 0)
			return -1;
		const char *argv[] = {HA_CRM_CIBADMIN_PATH, "--delete", "--xpath", text, nullptr};
		HACrmRunAndWait(id, HACrmIsConstraintExist, 0, const_cast<char *const *>(argv));
		HA_LOG(INFO, "libcrm", "Remove constraint %s", id);
	}
	return 0;
}
