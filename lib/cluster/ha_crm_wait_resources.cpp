/*
 * Waits for the local node's resources to settle. First it polls every 30 seconds, for up to 162
 * passes (about 80 minutes), for DUMMY_END to run anywhere, and DUMMY_END on this host means
 * success. Otherwise it polls up to 12 more passes for four resources all to be on this host. If
 * they are not, it asks for the node online again and returns 0. A failed local operation ends
 * either wait with 0.
 */
#include <unistd.h>

#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_crm.h"
#include "quorha/ha_host.h"

namespace {

constexpr int kEndPasses = 162;
constexpr int kAllPasses = 12;
constexpr unsigned kPause = 30; // seconds

bool AllOn(const char *host)
{
	for (const char *r : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"})
		if (HACrmResourceIsOnNode(host, r) != 1)
			return false;
	return true;
}

} // namespace

extern "C" int HACrmWaitResources(void)
{
	char host[HA_HOSTNAME_LEN] = "";
	if (HAConfGet(HA_CONF_LOCAL_HOST, 0, host, sizeof(host)) != 0) {
		HA_LOG(ERROR, "libcrm", "Failed to get local hostname");
		return 0;
	}
	for (int pass = 1;; ++pass) {
		if (HACrmResourceIsRunning("DUMMY_END") == 1)
			break;
		if (HACrmNodeHasFailedOp(HA_NODE_LOCAL) == 1) {
			HA_LOG(ERROR, "libcrm", "Local has failed operation");
			return 0;
		}
		if (pass == kEndPasses) {
			// The services may have settled without it.
			HA_LOG(ERROR, "libcrm", "Timed out on checking %s", "DUMMY_END");
			break;
		}
		sleep(kPause);
	}
	if (HACrmResourceIsOnNode(host, "DUMMY_END") == 1)
		return 1;
	for (int pass = 1;; ++pass) {
		if (AllOn(host))
			return 1;
		if (HACrmNodeHasFailedOp(HA_NODE_LOCAL) == 1) {
			HA_LOG(ERROR, "libcrm", "Local has failed operation");
			return 0;
		}
		if (pass == kAllPasses) {
			HA_LOG(ERROR, "libcrm", "Timed out on checking all end, try to online again");
			HACrmNodeOnline(HA_NODE_LOCAL);
			return 0;
		}
		sleep(kPause);
	}
}
