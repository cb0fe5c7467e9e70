/*
 * Detaches the remote node from the cluster. It sends the node an UNBIND message through the node
 * tool, waits for it to go offline and leave the membership, then repeatedly deletes it from the
 * cluster manager's records and Corosync membership until it stays gone. Each wait and retry loop
 * gives up after a fixed number of passes and only logs. HAUnbindRemote then clears the remote
 * node's constraints and returns Unbind's result.
 */
#include <cstring>
#include <new>
#include <unistd.h>

#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_crm.h"

namespace {

// Passes 0 to 301 each check once, so a wait makes up to 302 checks with 301 one-second sleeps
// between them.
constexpr int kWaitPasses = 301;  // one second apart
constexpr int kDeletePasses = 12; // thirty seconds apart
constexpr unsigned kDeletePause = 30;
// Progress is logged on pass 0 and on every 30th pass after it.
constexpr int kReportEvery = 30;

// The remote's Corosync node id: its link address read as a little-endian number.
const char *RemoteNodeId(const char *address)
{
	// Any address other than that one gets the other id.
	return strcmp(address, "169.254.1.1") == 0 ? "16907945" : "33685161";
}

void WaitOffline(const char *host)
{
	for (int i = 0;; ++i) {
		HANodeStatus status = HANodeStatusGet(HA_NODE_REMOTE);
		if (i % kReportEvery == 0)
			HA_LOG(NOTICE, "libcrm", "waiting remote offline:%s:%d....", host, static_cast<int>(status));
		// Any status other than ONLINE or WARNING_ONLINE counts as offline, including UNKNOWN and
		// NONE.
		if (status != HA_NODE_STATUS_ONLINE && status != HA_NODE_STATUS_WARNING_ONLINE)
			return;
		if (i == kWaitPasses) {
			HA_LOG(ERROR, "libcrm", "Timed out on waiting remote offline: %s", host);
			return;
		}
		sleep(1);
	}
}

void WaitLost(const char *host, HACrmNodeSet &members)
{
	for (int i = 0;; ++i) {
		if (i % kReportEvery == 0)
			HA_LOG(NOTICE, "libcrm", "waiting remote lost:%s...", host);
		// A failed membership read ends the wait at once instead of retrying.
		if (HACrmMemberNodesGet(&members) == -1) {
			HA_LOG(ERROR, "libcrm", "Failed to get all locations");
			return;
		}
		if (!members.count(host))
			return;
		if (i == kWaitPasses) {
			HA_LOG(ERROR, "libcrm", "Timed out on waiting remote lost: %s", host);
			return;
		}
		sleep(1);
	}
}

// A failed read keeps the earlier answer in members.
bool IsMember(const char *host, HACrmNodeSet &members)
{
	if (HACrmMemberNodesGet(&members) == -1)
		HA_LOG(ERROR, "libcrm", "Failed to get all locations");
	return members.count(host) != 0;
}

void DeleteRemote(const char *host, const char *nodeId, HACrmNodeSet &members)
{
	std::string nodeXml = HAStringPrintf("<node uname=\"%s\"/>", host);
	std::string stateXml = HAStringPrintf("<node_state uname=\"%s\"/>", host);
	std::string member = HAStringPrintf("runtime.totem.pg.mrp.srp.members.%s", host);
	// The results of the seven commands are not checked; only the membership read decides whether
	// another pass runs.
	for (int pass = 1;; ++pass) {
		HACrmExec(HA_CRM_CRM_PATH, {"-F", "node", "fence", host});
		HACrmExec(HA_CRM_CRM_PATH, {"-F", "node", "clearstate", host});
		HACrmExec(HA_CRM_CRM_PATH, {"node", "delete", host});
		HACrmExec(HA_CRM_NODE_PATH, {"-R", nodeId, "--force"});
		HACrmExec(HA_CRM_CIBADMIN_PATH, {"--delete", "--obj_type", "nodes", "--crm_xml", nodeXml.c_str()});
		HACrmExec(HA_CRM_CIBADMIN_PATH, {"--delete", "--obj_type", "status", "--crm_xml", stateXml.c_str()});
		HACrmExec(HA_CRM_COROSYNC_OBJCTL_PATH, {"-d", member.c_str()});
		if (!IsMember(host, members)) {
			// Gone only when it stays gone a while later.
			sleep(kDeletePause);
			if (!IsMember(host, members))
				return;
		}
		// In the worst case, eleven passes pause twice and the last pass once: 690 seconds of
		// sleep.
		if (pass == kDeletePasses) {
			HA_LOG(ERROR, "libcrm", "Timed out on waiting remote info deleted: %s", host);
			return;
		}
		sleep(kDeletePause);
	}
}

int Unbind(const char *text)
{
	// Read in full, so that a name too long is refused rather than cut.
	char host[HA_CONF_VALUE_MAX] = "";
	if (HAConfGet(HA_CONF_REMOTE_HOST, 0, host, sizeof(host)) != 0) {
		HA_LOG(ERROR, "libcrm", "Failed to get remote hostname");
		return -1;
	}
	if (!*host) {
		HA_LOG(WARN, "libcrm", "No remote already");
		return -1;
	}
	// host must pass HAHostNameCheck before it goes into any command or message.
	if (!HAHostNameCheck("libcrm", host)) {
		HA_LOG(ERROR, "libcrm", "Failed to get remote hostname");
		return -1;
	}
	char message[1024];
	// A message longer than 1023 characters fails here instead of being cut.
	if (HASnprintf(message, sizeof(message), "UNBIND  %s", text) < 0) {
		HA_LOG(ERROR, "libcrm", "Failed to prepare ais msg [%s]", text);
		return -1;
	}
	char address[20] = "";
	if (HAConfGet(HA_CONF_REMOTE_DRBD_IP, 0, address, sizeof(address)) != 0) {
		HA_LOG(ERROR, "libcrm", "Failed to get remote hostname");
		return -1;
	}
	const char *nodeId = RemoteNodeId(address);
	// The message is sent before the waits, which then watch for the remote's reaction.
	HACrmExec(HA_CRM_NODE_PATH, {"--node", host, "--mesg", message});
	WaitOffline(host);
	// One set is filled and refilled by every membership read in both phases.
	HACrmNodeSet members;
	try {
		WaitLost(host, members);
		DeleteRemote(host, nodeId, members);
	} catch (const std::bad_alloc &) {
		// Only the member set allocates; the constraints still go below.
	}
	return 0;
}

} // namespace

extern "C" int HAUnbindRemote(const char *text)
{
	HA_LOG(WARN, "libcrm", "HAUnbindRemote");
	// A null text is sent as an empty one.
	int result = Unbind(text ? text : "");
	// Whatever happened, the remote node's bans go.
	HACrmConstraintRemoveAll(HA_NODE_REMOTE);
	// The outcome of removing the constraints does not change the result.
	return result;
}
