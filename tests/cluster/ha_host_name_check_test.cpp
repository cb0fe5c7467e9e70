// Host names are checked before they reach a command line, an XPath, an XML
// text or a file name: a refused name runs no tool and makes no file.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../../lib/cluster/ha_crm_internal.h"
#include "ha_conf_fixture.h"
#include "ha_crm_fixture.h"
#include "log_capture.h"
#include "quorha/ha_crm.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
	ha_crm_test::AddTools(box);
	ha_crm_test::FastClock(box);
}

namespace {

using namespace ha_crm_test;
using Lines = std::vector<std::string>;

const std::string k63(63, 'n');

TEST(HAHostNameCheck, Alphabet)
{
	struct {
		const char *name;
		int ok;
	} cases[] = {
		{"a", 1},
		{"node-1", 1},
		{"Node-2", 1},
		{"1node", 1},
		{"x-", 1},
		// The peer's handler and the driver take no "_" either.
		{"Node_2", 0},
		{"_x", 0},
		{k63.c_str(), 1},
		{"", 0},
		{"-x", 0},
		{"a\"b", 0},
		{"a'b", 0},
		{"a.b", 0},
		{"../x", 0},
		{"a/b", 0},
		{"a b", 0},
		{"a\nb", 0},
		{"a]b", 0},
		{"n\xc3\xa9", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAHostNameCheck("libcrm", c.name), c.ok);
		EXPECT_EQ(ha_test::HasHaLine(log, "ERROR", "Refused host name"), !c.ok);
	}
	std::string longer = k63 + "n";
	EXPECT_EQ(HAHostNameCheck("libcrm", longer.c_str()), 0);
	EXPECT_EQ(HAHostNameCheck("libcrm", nullptr), 0);
}

// The remote node's name in ha.conf as the operations would use it.
TEST(HAHostNameCheck, RefusedRemoteNameRunsNothing)
{
	ClusterEnv env;
	const std::string names[] = {"a\"b", "-x", "a.b", "../x", k63 + "n"};
	for (const auto &name : names) {
		SCOPED_TRACE(name);
		env.SetConf("host0=nodeA\nhost1=" + name + "\ndrbd_ip0=169.254.1.1\ndrbd_ip1=169.254.1.2\n");
		ClearAnswers();
		ClearCalls();
		UseCibState({{"RULE_SB_" + name, name}});
		// Any query that got through would find something.
		Answer("cibadmin", "*nvpair*", 0);
		Answer("crm_resource", "*", 0, "resource DUMMY_START is running on: " + name + "\n");
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(HACrmNodeHasFailedOp(HA_NODE_REMOTE), 0);
		EXPECT_EQ(HACrmIsNodeExist(HA_NODE_REMOTE), 0);
		EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, HA_CONSTRAINT_SERV_FAIL), -1);
		EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_REMOTE, HA_CONSTRAINT_STANDBY), -1);
		EXPECT_EQ(HACrmConstraintIsSet(HA_NODE_REMOTE, HA_CONSTRAINT_SERV_FAIL), 0);
		EXPECT_EQ(HACrmNodeHasRule(HA_NODE_REMOTE), 0);
		EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
		EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
		char id[HA_CRM_ID_MAX];
		EXPECT_EQ(HACrmConstraintIdGet(id, HA_CONSTRAINT_STANDBY, name.c_str()), 0);
		EXPECT_EQ(CallLines(), Lines{});

		// Unbinding still lifts the remote's bans that go by id alone.
		EXPECT_EQ(HAUnbindRemote("x"), -1);
		EXPECT_TRUE(ha_test::HasHaLine(log, "ERROR", "Failed to get remote hostname"));
		EXPECT_TRUE(ha_test::HasHaLine(log, "ERROR", "Refused host name"));
		Lines removals;
		for (const char *id : {"RULE_SYNC_DONE", "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC", "RULE_SERV_FAIL",
				       "RULE_MEMSIZE", "RULE_PING_SERVER", "RULE_VER_MISMATCH", "RULE_TEMP"}) {
			removals.push_back(std::string("cibadmin --delete --xpath //rsc_location[@id='") + id + "']");
			removals.push_back(std::string("cibadmin -Ql --xpath //rsc_location[@id='") + id + "']");
		}
		EXPECT_EQ(CallLines(), removals);
		EXPECT_EQ(CibConstraints().size(), 1u);
		for (const auto &e : std::filesystem::directory_iterator("/var/lib/ha"))
			ADD_FAILURE() << "made " << e.path();
	}
}

} // namespace
