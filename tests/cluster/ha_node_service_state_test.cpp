// How far a node has brought up the cluster's resources.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "files.h"
#include "ha_conf_fixture.h"
#include "ha_crm_fixture.h"
#include "quorha/ha_node.h"
#include "quorha/ha_status.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
	ha_crm_test::AddTools(box);
}

namespace {

using namespace ha_crm_test;
using Lines = std::vector<std::string>;

TEST(HANodeServiceStateGet, ResourcesOnTheNode)
{
	ClusterEnv env;
	struct {
		const char *name;
		// The answers below place these resources on nodeB, the remote node, and every other
		// resource on nodeA.
		std::vector<std::string> onNodeB; // resources running on nodeB; the rest run on nodeA
		HANodeServiceState state;
		Lines asked; // resources asked for, in order
	} cases[] = {
		{"end", {"DUMMY_END", "DUMMY_START"}, 1, {"DUMMY_END"}},
		{"start with conf sync", {"DUMMY_START", "CONF_SYNC"}, 4, {"DUMMY_END", "DUMMY_START"}},
		{"all four", {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}, 2,
		 {"DUMMY_END", "DUMMY_START", "CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}},
		{"three of four", {"CONF_SYNC", "INFO_SET", "DRBD"}, 3,
		 {"DUMMY_END", "DUMMY_START", "CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST"}},
		{"none", {}, 3, {"DUMMY_END", "DUMMY_START", "CONF_SYNC"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearAnswers();
		for (const auto &r : c.onNodeB)
			Answer("crm_resource", "--resource " + r + " --locate", 0, "resource " + r + " is running on: nodeB\n");
		Answer("crm_resource", "*", 0, "resource X is running on: nodeA\n");
		ClearCalls();
		EXPECT_EQ(HANodeServiceStateGet(HA_NODE_REMOTE), c.state);
		Lines asked;
		for (const auto &call : Calls())
			asked.push_back(call.args.size() > 1 ? call.args[1] : "");
		EXPECT_EQ(asked, c.asked);
	}
	// The local node runs everything but what the last row placed on nodeB.
	EXPECT_EQ(HANodeServiceStateGet(HA_NODE_LOCAL), 1);
	EXPECT_EQ(HANodeServiceStateGetLocal(), 1);
}

TEST(HANodeServiceStateGet, NotAvailable)
{
	ClusterEnv env;
	// Every resource is reported on both nodes, so an online node always gives 1.
	Answer("crm_resource", "*", 0, "resource X is running on: nodeA\nresource X is running on: nodeB\n");
	struct {
		const char *name;
		void (*setUp)();
		HANodeType type;
		HANodeServiceState state;
	} cases[] = {
		{"online", [] {}, HA_NODE_REMOTE, 1},
		{"remote offline", [] { ClusterEnv::SetStatus("ONLINE", "OFFLINE"); }, HA_NODE_REMOTE, 0},
		{"remote standby", [] { ClusterEnv::SetStatus("ONLINE", "ONLINE STANDBY"); }, HA_NODE_REMOTE, 0},
		{"local offline", [] { ClusterEnv::SetStatus("OFFLINE", "ONLINE"); }, HA_NODE_LOCAL, 0},
		{"host0 is no type of this", [] {}, HA_NODE_HOST0, 0},
		{"type 0", [] {}, 0, 0},
		// Safe mode counts whatever the node's status.
		{"safe mode", [] { ClusterEnv::SetStatus("ONLINE", "OFFLINE"); harness::WriteText(HA_SAFEMODE_PATH, ""); },
		 HA_NODE_REMOTE, 5},
		{"not running", [] { ha_test::SetRunning(false); }, HA_NODE_LOCAL, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Status, the safe-mode file and the running flag are reset before each case's own setup
		// changes them.
		ClusterEnv::SetStatus("ONLINE", "ONLINE");
		std::remove(HA_SAFEMODE_PATH);
		ha_test::SetRunning(true);
		c.setUp();
		ClearCalls();
		EXPECT_EQ(HANodeServiceStateGet(c.type), c.state);
		// Every state other than 1 is decided before crm_resource is run, so those cases must
		// leave no calls.
		if (c.state != 1) {
			EXPECT_EQ(CallLines(), Lines{});
		}
	}
}

} // namespace
