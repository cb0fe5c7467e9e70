// Where resources run and which nodes are members, read from the cluster
// manager's answers.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../../lib/cluster/ha_crm_internal.h"
#include "ha_conf_fixture.h"
#include "ha_crm_fixture.h"
#include "log_capture.h"
#include "quorha/ha_crm.h"

// Cases whose name contains MissingTool get no crm_resource and no crm_node, so the library meets
// a missing tool. Every other case gets all six fake tools.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	ha_test::ConfSandbox(box);
	if (test.find("MissingTool") != std::string::npos)
		ha_crm_test::AddTools(box, {"crm_resource", "crm_node"});
	else
		ha_crm_test::AddTools(box);
}

namespace {

using namespace ha_crm_test;
using Lines = std::vector<std::string>;

// The library logs this ERROR whenever the locate call fails. LocateAnswers expects it once per
// question in the failing cases, which makes four.
const char kLocateError[] = "Failed to get resource location of DRBD";

// Each case gives one locate reply and then asks four questions. Each question runs crm_resource
// again, so no answer is reused. Exit 234 with no output means not running and is no error; 234
// with a line still reads the line; exits 1 and 137 give 0 and log the error. The node name is
// matched case for case, up to the next blank.
TEST(HACrmResourceIsOnNode, LocateAnswers)
{
	ClusterEnv env;
	struct {
		const char *name;
		int status;
		const char *out;
		// onNode1 and onNode2 are the results for node1 and node2. anywhere is the result for a
		// null node and for HACrmResourceIsRunning.
		int onNode1, onNode2, anywhere;
		bool error;
	} cases[] = {
		{"master on node1", 0, "resource DRBD is running on: node1 Master\n", 1, 0, 1, false},
		{"both nodes", 0, "resource DRBD is running on: node1 Master\nresource DRBD is running on: node2 Slave\n",
		 1, 1, 1, false},
		{"padded line, no line feed", 0, "  resource DRBD is running on: node2", 0, 1, 1, false},
		{"stopped", 234, "", 0, 0, 0, false},
		{"stopped, with a line", 234, "resource DRBD is running on: node1\n", 1, 0, 1, false},
		{"tool fails", 1, "resource DRBD is running on: node1\n", 0, 0, 0, true},
		{"killed", 137, "", 0, 0, 0, true},
		// No name after the colon: nothing runs, and nothing is read past the line.
		{"line ends in a colon", 0, "resource DRBD is running on:\n", 0, 0, 0, false},
		{"only a blank after the colon", 0, "resource DRBD is running on: \n", 0, 0, 0, false},
		{"one character after the colon", 0, "x:y\n", 0, 0, 0, false},
		{"two blanks after the colon", 0, "resource DRBD is running on:  node1\n", 0, 0, 0, false},
		{"no colon, empty lines", 0, "resource DRBD is NOT running\n\n\n", 0, 0, 0, false},
		{"name up to the next blank", 0, "a: node1\tx\n", 1, 0, 1, false},
		{"name differs by case", 0, "a: NODE1\n", 0, 0, 1, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The rule of the previous case matches the same arguments and would answer first, so it
		// must go before a new one is added.
		ClearAnswers();
		Answer("crm_resource", "--resource DRBD --locate", c.status, c.out);
		// A capture started per case counts only this case's error lines.
		harness::LogCapture log("/dev/log");
		ClearCalls();
		EXPECT_EQ(HACrmResourceIsOnNode("node1", "DRBD"), c.onNode1);
		EXPECT_EQ(HACrmResourceIsOnNode("node2", "DRBD"), c.onNode2);
		EXPECT_EQ(HACrmResourceIsOnNode(nullptr, "DRBD"), c.anywhere);
		EXPECT_EQ(HACrmResourceIsRunning("DRBD"), c.anywhere);
		EXPECT_EQ(CallLines(), Lines(4, "crm_resource --resource DRBD --locate"));
		int errors = 0;
		for (const auto &l : ha_test::HaLines(log))
			errors += l == ha_test::HaLine("ERROR", kLocateError);
		EXPECT_EQ(errors, c.error ? 4 : 0);
	}
}

// Without a resource name, and then with the daemons ended (their pid files remain), the result is
// 0 and crm_resource never runs, although the catch-all rule would have reported node1.
TEST(HACrmResourceIsOnNode, NoQuestionWithoutResourceOrDaemons)
{
	ClusterEnv env;
	Answer("crm_resource", "*", 0, "resource DRBD is running on: node1\n");
	EXPECT_EQ(HACrmResourceIsOnNode("node1", nullptr), 0);
	env.StopDaemons();
	EXPECT_EQ(HACrmResourceIsOnNode("node1", "DRBD"), 0);
	EXPECT_EQ(CallLines(), Lines{});
}

TEST(HACrmResourceIsOnNode, MissingTool)
{
	ClusterEnv env;
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HACrmResourceIsOnNode(nullptr, "DRBD"), 0);
	EXPECT_TRUE(ha_test::HasHaLine(log, "ERROR", kLocateError));
}

// Only lines of exactly "id name member" joined by single blanks count. Lost nodes, tabs, doubled
// blanks and extra or missing fields are dropped, surrounding blanks and CR are trimmed, and a
// repeated name counts once. The set starts as {"stale"} to show it is replaced, not added to.
TEST(HACrmMemberNodesGet, NodeList)
{
	ClusterEnv env;
	struct {
		const char *name;
		int status;
		const char *out;
		int result;
		HACrmNodeSet nodes;
	} cases[] = {
		{"member and lost", 0, "1 node1 member\n2 node2 lost\n", 1, {"node1"}},
		{"odd lines left out", 0,
		 "1 node1 member\n3 node3 member extra\n4  node4\n5 node5  member\n\n6\tnode6\tmember\n2 node2\n", 1,
		 {"node1"}},
		{"trimmed, duplicates once", 0, "  1 node1 member  \n1 node1 member\n2 node2 member\r\n", 2,
		 {"node1", "node2"}},
		{"nothing", 0, "", 0, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearAnswers();
		ClearCalls();
		Answer("crm_node", "--list", c.status, c.out);
		HACrmNodeSet nodes = {"stale"};
		EXPECT_EQ(HACrmMemberNodesGet(&nodes), c.result);
		EXPECT_EQ(nodes, c.nodes);
		EXPECT_EQ(CallLines(), Lines{"crm_node --list"});
	}
}

// A failing exit gives -1 and keeps the old set, even though the output holds a member line. A
// null set also gives -1.
TEST(HACrmMemberNodesGet, FailureLeavesTheSetAlone)
{
	ClusterEnv env;
	Answer("crm_node", "--list", 1, "1 node1 member\n");
	HACrmNodeSet nodes = {"old"};
	EXPECT_EQ(HACrmMemberNodesGet(&nodes), -1);
	EXPECT_EQ(nodes, HACrmNodeSet{"old"});
	EXPECT_EQ(HACrmMemberNodesGet(nullptr), -1);
}

// crm_node is absent here by the case's name, with the same -1 and untouched set.
TEST(HACrmMemberNodesGet, MissingTool)
{
	ClusterEnv env;
	HACrmNodeSet nodes = {"old"};
	EXPECT_EQ(HACrmMemberNodesGet(&nodes), -1);
	EXPECT_EQ(nodes, HACrmNodeSet{"old"});
}

} // namespace
