/*
 * Puts a node into standby through the crm tool and reissues the command once a second until none
 * of five named resources is located on it. Success also needs the local node to show no failed
 * CRM operation. After 1202 checks, about 20 minutes of one-second pauses, it touches a marker
 * file named after the host, clears the node's state and returns 0.
 */
#include <unistd.h>

#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "qlibc/file.h"
#include "qlibc/proc.h"
#include "quorha/ha_crm.h"

namespace {

constexpr int kChecks = 1202;
// Checked in this order; the first still on the node ends the check.
const char *const kResources[] = {"DUMMY_START", "CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"};

bool AnyStillOn(const char *host)
{
	for (const char *r : kResources)
		if (HACrmResourceIsOnNode(host, r) == 1)
			return true;
	return false;
}

} // namespace

extern "C" int HACrmStandby(HANodeType node)
{
	char host[HA_HOSTNAME_LEN];
	if (!HACrmHostGet(node, host))
		return 0;
	HA_LOG(DEBUG, "libcrm", "%s %d", "HACrmStandby", static_cast<int>(node));
	QLIBCExec(HA_CRM_CRM_PATH, "node", "standby", host, nullptr);
	for (int check = 1;; ++check) {
		if (!AnyStillOn(host)) {
			if (HACrmNodeHasFailedOp(HA_NODE_LOCAL) == 1) {
				HA_LOG(ERROR, "libcrm", "Local has failed CRM operation");
				return 0;
			}
			return 1;
		}
		if (check == kChecks)
			break;
		QLIBCExec(HA_CRM_CRM_PATH, "node", "standby", host, nullptr);
		sleep(1);
	}
	std::string marker = HAStringPrintf("%s-%s", HA_CRM_STANDBY_FAILED_PATH, host);
	QLIBCFileTouch(marker.c_str());
	HA_LOG(ERROR, "libcrm", "crm standby timeout (host: %s)", host);
	QLIBCExec(HA_CRM_CRM_PATH, "-F", "node", "clearstate", host);
	return 0;
}
