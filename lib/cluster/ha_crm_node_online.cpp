/*
 * Brings a cluster node back online through the crm tool and waits until its status confirms it.
 * After clearing the node's state it reissues "node online" every 10 seconds and rereads the
 * status. An ONLINE status counts only when it still reads ONLINE 10 seconds later. Every path
 * returns 1, so outcomes show only in the log.
 */
#include <unistd.h>

#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "qlibc/proc.h"
#include "quorha/ha_crm.h"

namespace {

constexpr unsigned kPause = 10; // seconds
constexpr int kLastRetry = 4;

void NodeOnlineCommand(const char *host)
{
	QLIBCExecl(HA_CRM_CRM_PATH, QLIBC_PROC_FORK_DEFAULT, "node", "online", host, nullptr);
}

// Relies on the enum's order: true for any status from UNKNOWN through NONE.
bool IsUpOrNoCluster(HANodeStatus status)
{
	return status >= HA_NODE_STATUS_UNKNOWN && status <= HA_NODE_STATUS_NONE;
}

} // namespace

extern "C" int HACrmNodeOnline(HANodeType node)
{
	char host[HA_HOSTNAME_LEN];
	if (!HACrmHostGet(node, host))
		return 1;
	HANodeStatus status = HANodeStatusGet(node);
	if (status >= HA_NODE_STATUS_UNKNOWN && status <= HA_NODE_STATUS_ONLINE) {
		HA_LOG(DEBUG, "libcrm", "Remote node is online");
		return 1;
	}
	QLIBCExecl(HA_CRM_CRM_PATH, QLIBC_PROC_FORK_DEFAULT, "-F", "node", "clearstate", host, nullptr);
	NodeOnlineCommand(host);
	int retry = 0;
	status = HANodeStatusGet(node);
	for (;;) {
		bool lastOnline = false;
		if (status == HA_NODE_STATUS_ONLINE) {
			// Online has to hold for a while before it counts.
			sleep(kPause);
			status = HANodeStatusGet(node);
			if (status == HA_NODE_STATUS_ONLINE)
				return 1;
			HA_LOG(NOTICE, "libcrm", "node online retry: %d", retry);
			// On the fourth round, an ONLINE that does not hold gets one last command and retry
			// jumps to 4, so the next pass that is neither online nor in range times out.
			if (retry == kLastRetry - 1) {
				NodeOnlineCommand(host);
				retry = kLastRetry;
				lastOnline = true;
			}
		} else if (IsUpOrNoCluster(status)) {
			return 1;
		}
		if (!lastOnline) {
			if (retry == kLastRetry) {
				status = HANodeStatusGet(node);
				HA_LOG(ERROR, "libcrm", "node online timeout: %d", static_cast<int>(status));
				return 1;
			}
			++retry;
		}
		sleep(kPause);
		NodeOnlineCommand(host);
		status = HANodeStatusGet(node);
	}
}
