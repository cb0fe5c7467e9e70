// The long-running node operations: bringing a node online, standby, waiting
// for the resources and unbinding the remote, with their bounded waits passing
// on a fast clock.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ha_conf_fixture.h"
#include "ha_crm_fixture.h"
#include "log_capture.h"
#include "quorha/ha_crm.h"

// The fast clock lets the bounded waits end quickly. FastClock's result is ignored, so without
// libfaketime the waits run at real speed.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
	ha_crm_test::AddTools(box);
	ha_crm_test::FastClock(box);
}

namespace {

using namespace ha_crm_test;
using Lines = std::vector<std::string>;

// This is the library's check for failed operations on nodeA. An exit of 0 means failures were
// found, judging by the cases that expect result 0 and an error line.
const std::string kFailedOpLocal =
	"cibadmin --query --local --xpath //node_state[@id=\"nodeA\"]//nvpair[contains(@id,\"fail-count\")]";

std::string Locate(const std::string &resource)
{
	return "crm_resource --resource " + resource + " --locate";
}

int Count(const Lines &lines, const std::string &line)
{
	return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

int CountHa(harness::LogCapture &log, const std::string &level, const std::string &text)
{
	return Count(ha_test::HaLines(log), ha_test::HaLine(level, text));
}

// Rules and the call log are dropped between cases of one test, so an earlier case's rule cannot
// answer first.
void Reset()
{
	ClearAnswers();
	ClearCalls();
}

// A remote that is ONLINE, one with an empty state word, or a cluster that is not running gives 1,
// and no tool runs.
TEST(HACrmNodeOnline, NoCommandForAnOnlineOrUnclusteredNode)
{
	ClusterEnv env;
	struct {
		const char *name;
		const char *remoteState;
		bool running;
	} cases[] = {
		{"online", "ONLINE", true},
		{"unknown", "", true},
		{"cluster not running", "OFFLINE", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Reset();
		env.SetStatus("ONLINE", c.remoteState);
		ha_test::SetRunning(c.running);
		EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
		EXPECT_EQ(CallLines(), Lines{});
	}
}

// Without a rule crm exits 0, but the status file keeps nodeB OFFLINE. The library clears the
// state once, sends online five times, logs one timeout and still returns 1.
TEST(HACrmNodeOnline, StaysOffline)
{
	ClusterEnv env;
	env.SetStatus("ONLINE", "OFFLINE");
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
	Lines expected = {"crm -F node clearstate nodeB"};
	expected.insert(expected.end(), 5, "crm node online nodeB");
	EXPECT_EQ(CallLines(), expected);
	EXPECT_EQ(CountHa(log, "ERROR", "node online timeout: 6"), 1);
}

// The rule rewrites the node status file as the online command runs, so the wait sees nodeB ONLINE
// after that one command and logs no timeout.
TEST(HACrmNodeOnline, ComesOnlineAfterTheFirstCommand)
{
	ClusterEnv env;
	env.SetStatus("ONLINE", "OFFLINE");
	Reply online;
	online.writePath = ha_test::kNodeStatus;
	online.writeText = "nodeA:ONLINE\nnodeB:ONLINE\n";
	Answer("crm", "node online nodeB", online);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
	EXPECT_EQ(CallLines(), (Lines{"crm -F node clearstate nodeB", "crm node online nodeB"}));
	EXPECT_EQ(CountHa(log, "ERROR", "node online timeout: 3"), 0);
}

// Every locate exits 234, so nothing runs. Standby is sent once, five resources are located once
// each in this order, and one failed-operation query follows: exit 1 gives 1, exit 0 gives 0 and
// an error. The nodeB standby-failed marker is never made.
TEST(HACrmStandby, ResourcesAlreadyGone)
{
	ClusterEnv env;
	struct {
		const char *name;
		int failedOpStatus;
		int result;
	} cases[] = {
		{"clean", 1, 1},
		{"local failed operation", 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Reset();
		Answer("crm_resource", "*", 234);
		Answer("cibadmin", "*", c.failedOpStatus);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), c.result);
		EXPECT_EQ(CallLines(), (Lines{"crm node standby nodeB", Locate("DUMMY_START"), Locate("CHECKPOINT_LAST"),
					      Locate("CONF_SYNC"), Locate("DRBD"), Locate("INFO_SET"), kFailedOpLocal}));
		EXPECT_EQ(CountHa(log, "ERROR", "Local has failed CRM operation"), c.result ? 0 : 1);
	}
	EXPECT_FALSE(hatest::LExists("/var/lib/ha/ha_standby_failed-nodeB"));
}

// DUMMY_START keeps reporting nodeB, so the wait never clears. There are 1202 standby commands,
// each followed by a locate, then one clearstate as the last call, an empty marker file and one
// timeout error.
TEST(HACrmStandby, NeverClears)
{
	ClusterEnv env;
	Answer("crm_resource", "--resource DUMMY_START --locate", 0, "resource DUMMY_START is running on: nodeB\n");
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
	Lines calls = CallLines();
	EXPECT_EQ(Count(calls, "crm node standby nodeB"), 1202);
	EXPECT_EQ(Count(calls, Locate("DUMMY_START")), 1202);
	EXPECT_EQ(calls.size(), 1202u * 2 + 1);
	ASSERT_FALSE(calls.empty());
	EXPECT_EQ(calls.back(), "crm -F node clearstate nodeB");
	EXPECT_TRUE(hatest::LExists("/var/lib/ha/ha_standby_failed-nodeB"));
	EXPECT_EQ(harness::ReadText("/var/lib/ha/ha_standby_failed-nodeB"), "");
	EXPECT_EQ(CountHa(log, "ERROR", "crm standby timeout (host: nodeB)"), 1);
}

// Named rules are added before the catch-all 234, so listed resources answer as given and all
// others report not running. For example, "end runs here" locates DUMMY_END twice on nodeA,
// returns 1 and checks nothing else.
TEST(HACrmWaitResources, Outcomes)
{
	ClusterEnv env;
	const std::string onA = "resource X is running on: nodeA\n";
	const std::string onB = "resource X is running on: nodeB\n";
	struct {
		const char *name;
		std::vector<std::pair<std::string, std::string>> running; // resource, locate output
		int failedOpStatus;
		int result;
		Lines calls;
	} cases[] = {
		{"end runs here", {{"DUMMY_END", onA}}, 1, 1, {Locate("DUMMY_END"), Locate("DUMMY_END")}},
		{"end runs there, the four here",
		 {{"DUMMY_END", onB}, {"CONF_SYNC", onA}, {"INFO_SET", onA}, {"CHECKPOINT_LAST", onA}, {"DRBD", onA}},
		 1,
		 1,
		 {Locate("DUMMY_END"), Locate("DUMMY_END"), Locate("CONF_SYNC"), Locate("INFO_SET"),
		  Locate("CHECKPOINT_LAST"), Locate("DRBD")}},
		{"local failure while waiting for the end", {}, 0, 0, {Locate("DUMMY_END"), kFailedOpLocal}},
		{"local failure while waiting for the four",
		 {{"DUMMY_END", onB}, {"CONF_SYNC", onA}},
		 0,
		 0,
		 {Locate("DUMMY_END"), Locate("DUMMY_END"), Locate("CONF_SYNC"), Locate("INFO_SET"), kFailedOpLocal}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Reset();
		for (const auto &[resource, out] : c.running)
			Answer("crm_resource", "--resource " + resource + " --locate", 0, out);
		Answer("crm_resource", "*", 234);
		Answer("cibadmin", "*", c.failedOpStatus);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HACrmWaitResources(), c.result);
		EXPECT_EQ(CallLines(), c.calls);
		// The error line appears only when the failed-operation query exits 0.
		EXPECT_EQ(CountHa(log, "ERROR", "Local has failed operation"), c.failedOpStatus == 0 ? 1 : 0);
	}
}

// Nothing ever runs and no failure is found. DUMMY_END is located 163 times with a query after 162
// of them, then CONF_SYNC 12 times, each with a query. Two timeout errors follow, and there are
// 349 calls in all.
TEST(HACrmWaitResources, NeverSettles)
{
	ClusterEnv env;
	Answer("crm_resource", "*", 234);
	Answer("cibadmin", "*", 1);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HACrmWaitResources(), 0);
	Lines calls = CallLines();
	EXPECT_EQ(Count(calls, Locate("DUMMY_END")), 163);
	EXPECT_EQ(Count(calls, Locate("CONF_SYNC")), 12);
	EXPECT_EQ(Count(calls, kFailedOpLocal), 162 + 12);
	EXPECT_EQ(CountHa(log, "ERROR", "Timed out on checking DUMMY_END"), 1);
	EXPECT_EQ(CountHa(log, "ERROR", "Timed out on checking all end, try to online again"), 1);
	// The local node is online: the online attempt issues nothing.
	EXPECT_EQ(calls.size(), 163u + 12 + 162 + 12);
}

// crm_node always lists nodeB as a member, so all three waits time out. Fence and the corosync
// member deletion run 12 times each, and the list runs 314 times. The empty state lets the single
// RULE_SB_nodeB deletion succeed.
TEST(HAUnbindRemote, PeerNeverLeaves)
{
	ClusterEnv env;
	UseCibState();
	Answer("crm_node", "--list", 0, "1 nodeA member\n2 nodeB member\n");
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HAUnbindRemote("x"), 0);
	Lines calls = CallLines();
	EXPECT_EQ(Count(calls, "crm -F node fence nodeB"), 12);
	EXPECT_EQ(Count(calls, "corosync-objctl -d runtime.totem.pg.mrp.srp.members.nodeB"), 12);
	EXPECT_EQ(Count(calls, "crm_node --list"), 302 + 12);
	EXPECT_EQ(CountHa(log, "ERROR", "Timed out on waiting remote offline: nodeB"), 1);
	EXPECT_EQ(CountHa(log, "ERROR", "Timed out on waiting remote lost: nodeB"), 1);
	EXPECT_EQ(CountHa(log, "ERROR", "Timed out on waiting remote info deleted: nodeB"), 1);
	// Every thirtieth pass of each wait reports.
	EXPECT_EQ(CountHa(log, "NOTICE", "waiting remote offline:nodeB:3...."), 11);
	EXPECT_EQ(CountHa(log, "NOTICE", "waiting remote lost:nodeB..."), 11);
	EXPECT_EQ(Count(calls, "cibadmin --delete --xpath //rsc_location[@id='RULE_SB_nodeB']"), 1);
}

// nodeB is OFFLINE and crm_node exits 1. One fence and three list calls follow, each failed list
// logs "Failed to get all locations", and the result is still 0.
TEST(HAUnbindRemote, MemberListFails)
{
	ClusterEnv env;
	env.SetStatus("ONLINE", "OFFLINE");
	UseCibState();
	Answer("crm_node", "--list", 1);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HAUnbindRemote("x"), 0);
	Lines calls = CallLines();
	// The wait ends at the failure; the deletion's failed reads count as gone.
	EXPECT_EQ(Count(calls, "crm -F node fence nodeB"), 1);
	EXPECT_EQ(Count(calls, "crm_node --list"), 3);
	EXPECT_EQ(CountHa(log, "ERROR", "Failed to get all locations"), 3);
}

TEST(HAUnbindRemote, NoPeer)
{
	ClusterEnv env;
	// Present and empty: the remote has gone already.
	env.SetConf("host0=nodeA\nhost1=\"\"\n");
	// The state starts with one constraint on nodeB, so an empty state afterwards shows that a
	// deletion reached the state file.
	UseCibState({{"RULE_TEMP", "nodeB"}});
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HAUnbindRemote("x"), -1);
	EXPECT_TRUE(ha_test::HasHaLine(log, "WARN", "No remote already"));
	Lines calls = CallLines();
	EXPECT_EQ(calls.size(), 16u);
	int removals = 0;
	for (const auto &l : calls)
		removals += l.rfind("cibadmin --delete --xpath //rsc_location[@id='RULE_", 0) == 0;
	// Eight RULE_ deletions make half of the 16 calls, although only RULE_TEMP existed; deleting
	// an absent id still exits 0.
	EXPECT_EQ(removals, 8);
	EXPECT_TRUE(CibConstraints().empty());
}

} // namespace
