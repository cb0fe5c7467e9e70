/*
 * Clears leftover cluster-manager state. It deletes two cli constraints on DUMMY_START, the
 * target-role meta attribute of four resources and DRBD's is-managed attribute. Each step runs one
 * command and then waits on a check.
 */
#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_crm.h"

namespace {

// name is what check receives; expected is the value check should give once argv has taken effect.
struct Step {
	const char *name; // passed to the check
	int (*check)(const char *);
	int expected;
	const char *argv[9];
};

#define HA_DELETE_TARGET_ROLE(r) \
	{r, HACrmHasTargetRole, 0, \
	 {HA_CRM_RESOURCE_PATH, "--resource", r, "--delete-parameter", "target-role", "--meta", nullptr}}

// The is-managed step expects 1 because HACrmIsManaged answers 1 once no is-managed="false" pair
// is left.
const Step kSteps[] = {
	{"cli-standby-DUMMY_START", HACrmIsConstraintExist, 0,
	 {HA_CRM_CRM_PATH, "configure", "delete", "cli-standby-DUMMY_START", nullptr}},
	{"cli-prefer-DUMMY_START", HACrmIsConstraintExist, 0,
	 {HA_CRM_CRM_PATH, "configure", "delete", "cli-prefer-DUMMY_START", nullptr}},
	HA_DELETE_TARGET_ROLE("INFO_SET"),
	HA_DELETE_TARGET_ROLE("CONF_SYNC"),
	HA_DELETE_TARGET_ROLE("CHECKPOINT_LAST"),
	HA_DELETE_TARGET_ROLE("DRBD"),
	{"DRBD", HACrmIsManaged, 1,
	 {HA_CRM_RESOURCE_PATH, "--resource", "DRBD", "--delete-parameter", "is-managed", "--meta", nullptr}},
};

#undef HA_DELETE_TARGET_ROLE

} // namespace

extern "C" int HACrmCleanState(void)
{
	HACrmOperationLock lock;
	if (!lock.held())
		HA_LOG(ERROR, "libcrm", "Failed to lock for clean state");
	// A step that times out is logged by the loop; the next still runs.
	for (const Step &s : kSteps)
		HACrmRunAndWait(s.name, s.check, s.expected, const_cast<char *const *>(s.argv));
	// Always 0, whatever the steps or the lock gave.
	return 0;
}
