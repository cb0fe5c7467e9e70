// The exact cluster-manager command lines of each operation, as the fake tools
// record them, and the constraint operations' refusals.
#include <cstdlib>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ha_conf_fixture.h"
#include "ha_crm_fixture.h"
#include "log_capture.h"
#include "quorha/ha_crm.h"

// Adds the fake tools, whose calls are recorded, on top of the configuration sandbox.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
	ha_crm_test::AddTools(box);
	// The run-and-check loop and the unbind wait between their commands.
	ha_crm_test::FastClock(box);
}

namespace {

using namespace ha_crm_test;
using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string kCib = "cibadmin ";
// The query every is-managed check of IP sends; it matches only a pair whose value is false.
const std::string kIsManagedIP = "cibadmin -Ql --xpath //nvpair[@id=\"IP-meta_attributes-is-managed\" and "
				 "@name=\"is-managed\" and @value=\"false\"]";
// Sets IP unmanaged; in each round it is followed by kIsManagedIP.
const std::string kSetUnmanaged =
	"crm_resource --resource IP --set-parameter is-managed --meta --parameter-value false";

// Builds the query for a resource's target-role pair.
std::string TargetRoleQuery(const std::string &r)
{
	return "cibadmin -Ql --xpath //nvpair[@id=\"" + r + "-meta_attributes-target-role\" and @name=\"target-role\"]";
}

// Builds the existence check sent after a constraint create or delete; it goes by id alone, in
// single quotes.
std::string ConstraintQuery(const std::string &id)
{
	return "cibadmin -Ql --xpath //rsc_location[@id='" + id + "']";
}

// Builds the deletion by id alone, whichever node the constraint names.
std::string ConstraintDelete(const std::string &id)
{
	return "cibadmin --delete --xpath //rsc_location[@id='" + id + "']";
}

// Deleting the nine constraints of nodeB, each confirmed by its query at once.
Lines RemoveAllOfNodeB()
{
	// Call logs are compared exactly, so this order must match the order in which the calls
	// delete.
	Lines lines;
	for (const char *id : {"RULE_SYNC_DONE", "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC", "RULE_SERV_FAIL",
			       "RULE_MEMSIZE", "RULE_PING_SERVER", "RULE_SB_nodeB", "RULE_VER_MISMATCH", "RULE_TEMP"}) {
		lines.push_back(ConstraintDelete(id));
		lines.push_back(ConstraintQuery(id));
	}
	return lines;
}

// Takes a by value and returns it with b appended, so both inputs stay unchanged.
Lines Concat(Lines a, const Lines &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// One call under test: its set-up, the call, the expected result and exact command lines, and
// optionally the constraints left in the CIB state.
struct Row {
	const char *name;
	std::function<void()> setUp;
	std::function<int()> run;
	int result;
	Lines calls;
	std::optional<Pairs> cibAfter = std::nullopt; // constraints left, when checked
};

TEST(HACrmCommands, ExactCallLog)
{
	ClusterEnv env;
	// Some results the rows pin down: HACrmIsManaged gives 1 when the query exits 1 and 0 when it
	// exits 0. HACrmAdminEpochIncrease passes status 3 through. Unmanaging repeats set and check
	// up to five rounds and returns 0 even if never confirmed. Any non-zero argument to
	// HACrmSetManaged sends true.
	const Row rows[] = {
		{"is-managed: no false pair", [] { Answer("cibadmin", "*", 1); }, [] { return HACrmIsManaged("IP"); }, 1,
		 {kIsManagedIP}},
		{"is-managed: false pair", [] { Answer("cibadmin", "*", 0); }, [] { return HACrmIsManaged("IP"); }, 0,
		 {kIsManagedIP}},
		{"unmanaged IP", [] { Answer("cibadmin", "*", 0); }, [] { return HACrmIsIPUnmanaged(); }, 1,
		 {kIsManagedIP}},
		{"target role", [] { Answer("cibadmin", "*", 0); }, [] { return HACrmHasTargetRole("DRBD"); }, 1,
		 {TargetRoleQuery("DRBD")}},
		{"failed operation of the local node", [] { Answer("cibadmin", "*", 0); },
		 [] { return HACrmNodeHasFailedOp(HA_NODE_LOCAL); }, 1,
		 {"cibadmin --query --local --xpath //node_state[@id=\"nodeA\"]//nvpair[contains(@id,\"fail-count\")]"}},
		{"remote node entry missing", [] { Answer("cibadmin", "*", 1); },
		 [] { return HACrmIsNodeExist(HA_NODE_REMOTE); }, 0,
		 {"cibadmin --query --local --xpath //node[@id=\"nodeB\"]"}},
		{"admin epoch", [] { Answer("cibadmin", "*", 3); }, [] { return HACrmAdminEpochIncrease(); }, 3,
		 {"cibadmin --modify --xml-text <cib admin_epoch=\"admin_epoch++\"/>"}},
		// The pair appears only after the third set command.
		{"unmanage in three rounds", [] { Answer("cibadmin", "*", 1, "", 2); }, [] { return HACrmSetManaged(0); }, 0,
		 {kSetUnmanaged, kIsManagedIP, kSetUnmanaged, kIsManagedIP, kSetUnmanaged, kIsManagedIP}},
		{"unmanage never confirmed", [] { Answer("cibadmin", "*", 1); }, [] { return HACrmUnmanageIP(); }, 0,
		 {kSetUnmanaged, kIsManagedIP, kSetUnmanaged, kIsManagedIP, kSetUnmanaged, kIsManagedIP, kSetUnmanaged,
		  kIsManagedIP, kSetUnmanaged, kIsManagedIP}},
		{"manage", [] { Answer("cibadmin", "*", 1); }, [] { return HACrmManageIP(); }, 0,
		 {"crm_resource --resource IP --set-parameter is-managed --meta --parameter-value true", kIsManagedIP}},
		{"manage with another non-zero value", [] { Answer("cibadmin", "*", 1); }, [] { return HACrmSetManaged(2); }, 0,
		 {"crm_resource --resource IP --set-parameter is-managed --meta --parameter-value true", kIsManagedIP}},
		{"clean state", [] { UseCibState(); Answer("cibadmin", "*nvpair*", 1); }, [] { return HACrmCleanState(); },
		 0,
		 {"crm configure delete cli-standby-DUMMY_START", ConstraintQuery("cli-standby-DUMMY_START"),
		  "crm configure delete cli-prefer-DUMMY_START", ConstraintQuery("cli-prefer-DUMMY_START"),
		  "crm_resource --resource INFO_SET --delete-parameter target-role --meta", TargetRoleQuery("INFO_SET"),
		  "crm_resource --resource CONF_SYNC --delete-parameter target-role --meta", TargetRoleQuery("CONF_SYNC"),
		  "crm_resource --resource CHECKPOINT_LAST --delete-parameter target-role --meta",
		  TargetRoleQuery("CHECKPOINT_LAST"),
		  "crm_resource --resource DRBD --delete-parameter target-role --meta", TargetRoleQuery("DRBD"),
		  "crm_resource --resource DRBD --delete-parameter is-managed --meta",
		  "cibadmin -Ql --xpath //nvpair[@id=\"DRBD-meta_attributes-is-managed\" and @name=\"is-managed\" and "
		  "@value=\"false\"]"}},
		{"add a service-failure ban on the local node", [] { UseCibState(); },
		 [] { return HACrmConstraintSet(1, HA_NODE_LOCAL, HA_CONSTRAINT_SERV_FAIL); }, 0,
		 {"cibadmin --create -X <configuration ><constraints ><rsc_location id=\"RULE_SERV_FAIL\" node=\"nodeA\" "
		  "rsc=\"DUMMY_START\" score=\"-INFINITY\"/></constraints></configuration>",
		  ConstraintQuery("RULE_SERV_FAIL")},
		 Pairs{{"RULE_SERV_FAIL", "nodeA"}}},
		{"remove the remote's standby ban", [] { UseCibState({{"RULE_SB_nodeB", "nodeB"}, {"RULE_TEMP", "nodeA"}}); },
		 [] { return HACrmConstraintSet(0, HA_NODE_REMOTE, HA_CONSTRAINT_STANDBY); }, 0,
		 {ConstraintDelete("RULE_SB_nodeB"), ConstraintQuery("RULE_SB_nodeB")},
		 Pairs{{"RULE_TEMP", "nodeA"}}},
		// Removal goes by the id alone, whichever node the ban names.
		{"remove a ban standing on the other node", [] { UseCibState({{"RULE_SERV_FAIL", "nodeB"}}); },
		 [] { return HACrmConstraintSet(0, HA_NODE_LOCAL, HA_CONSTRAINT_SERV_FAIL); }, 0,
		 {ConstraintDelete("RULE_SERV_FAIL"), ConstraintQuery("RULE_SERV_FAIL")}, Pairs{}},
		{"ban set on the node", [] { UseCibState({{"RULE_SERV_FAIL", "nodeA"}}); },
		 [] { return HACrmConstraintIsSet(HA_NODE_LOCAL, HA_CONSTRAINT_SERV_FAIL); }, 1,
		 {"cibadmin --query --xpath //rsc_location[@id=\"RULE_SERV_FAIL\" and @node=\"nodeA\"]"}},
		{"ban set on the other node", [] { UseCibState({{"RULE_SERV_FAIL", "nodeB"}}); },
		 [] { return HACrmConstraintIsSet(HA_NODE_LOCAL, HA_CONSTRAINT_SERV_FAIL); }, 0,
		 {"cibadmin --query --xpath //rsc_location[@id=\"RULE_SERV_FAIL\" and @node=\"nodeA\"]"}},
		{"remote banned by its own standby rule", [] { UseCibState({{"RULE_SB_nodeB", "nodeB"}}); },
		 [] { return HACrmNodeHasRule(HA_NODE_REMOTE); }, 1,
		 {"cibadmin --query --local --xpath //rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" "
		  "or @id=\"RULE_SPACE_SYNC\" or @id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or "
		  "@id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or @id=\"RULE_SB_nodeB\") "
		  "and (@node=\"nodeB\")]"}},
		{"only the other node banned", [] { UseCibState({{"RULE_SB_nodeA", "nodeA"}, {"RULE_TEMP", "nodeA"}}); },
		 [] { return HACrmNodeHasRule(HA_NODE_REMOTE); }, 0,
		 {"cibadmin --query --local --xpath //rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" "
		  "or @id=\"RULE_SPACE_SYNC\" or @id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or "
		  "@id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or @id=\"RULE_SB_nodeB\") "
		  "and (@node=\"nodeB\")]"}},
		{"remove all of the remote", [] { UseCibState({{"RULE_TEMP", "nodeB"}, {"RULE_SB_nodeB", "nodeB"}}); },
		 [] { return HACrmConstraintRemoveAll(HA_NODE_REMOTE); }, 0, RemoveAllOfNodeB(), Pairs{}},
	};
	// Answers, recorded calls and the CIB state file are all cleared, so each row stands alone.
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		ClearAnswers();
		ClearCalls();
		std::remove(kCibState);
		row.setUp();
		EXPECT_EQ(row.run(), row.result);
		EXPECT_EQ(CallLines(), row.calls);
		if (row.cibAfter) {
			EXPECT_EQ(CibConstraints(), *row.cibAfter);
		}
	}
}

TEST(HACrmCommands, RunAndWaitGivesUpAfterFivePasses)
{
	ClusterEnv env;
	harness::LogCapture log("/dev/log");
	// Every cibadmin call exits 1, so the check never sees the constraint.
	Answer("cibadmin", "*", 1);
	// "x y" is a single argument; the call log shows it joined with spaces like the rest.
	const char *argv[] = {HA_CRM_CRM_PATH, "configure", "delete", "x y", nullptr};
	// Asking the check to give 1 never succeeds, so command and check run five times, one timeout
	// line is logged, and the result is 0.
	EXPECT_EQ(HACrmRunAndWait("x y", HACrmIsConstraintExist, 1, const_cast<char *const *>(argv)), 0);
	Lines one = {"crm configure delete x y", ConstraintQuery("x y")};
	EXPECT_EQ(CallLines(), Concat(Concat(Concat(Concat(one, one), one), one), one));
	int timeouts = 0;
	for (const auto &l : ha_test::HaLines(log))
		timeouts += l == ha_test::HaLine("ERROR", "check x y timeout");
	EXPECT_EQ(timeouts, 1);

	ClearCalls();
	// Asking for 0 is met on the first pass: one command, one check, and a result of 1.
	EXPECT_EQ(HACrmRunAndWait("x y", HACrmIsConstraintExist, 0, const_cast<char *const *>(argv)), 1);
	EXPECT_EQ(CallLines(), one);
}

// The agent sees OCF_ROOT set to the agent root; the caller's value is back
// afterwards, or the variable is unset again.
TEST(HACrmCommands, AddressAgentEnvironment)
{
	ClusterEnv env;
	struct {
		const char *name;
		const char *before; // nullptr: unset
		int status;
		int result;
	} cases[] = {
		{"unset before, stop", nullptr, 0, 1},
		{"set before, stop", "/opt/ocf", 0, 1},
		{"agent fails", "/opt/ocf", 1, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearAnswers();
		ClearCalls();
		// Sets the exit status of the agent for this case.
		Answer("IPaddr2", "*", c.status);
		if (c.before)
			setenv("OCF_ROOT", c.before, 1);
		else
			unsetenv("OCF_ROOT");
		harness::LogCapture log("/dev/log");
		// Argument 1 runs stop; the result is 1 when the agent succeeds and 0 when it fails.
		EXPECT_EQ(HACrmIPAgentRun(1), c.result);
		auto calls = Calls();
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].Line(), "IPaddr2 stop");
		// During the call, OCF_ROOT held the agent root, whatever the caller had set.
		EXPECT_EQ(calls[0].ocfRoot, std::optional<std::string>(HA_CRM_OCF_ROOT));
		// Afterwards, the caller's value is restored, or the variable is unset again.
		const char *after = getenv("OCF_ROOT");
		if (c.before) {
			EXPECT_STREQ(after, c.before);
		} else {
			EXPECT_EQ(after, nullptr);
		}
		if (c.status != 0) {
			EXPECT_TRUE(ha_test::HasHaLine(log, "ERROR", "Failed to stop IP, funcRet = 1"));
		}
	}
	ClearCalls();
	ClearAnswers();
	// Argument 0 runs start instead.
	EXPECT_EQ(HACrmIPAgentRun(0), 1);
	EXPECT_EQ(CallLines(), Lines{"IPaddr2 start"});
}

TEST(HACrmCommands, RestartIPKeepsItUnmanagedWhenTheAgentFails)
{
	ClusterEnv env;
	// Records at each call whether the flag path exists.
	Watch(HA_CRM_SKIP_CHANGE_HOSTNAME_PATH);
	struct {
		const char *name;
		int stopStatus, startStatus;
		int result;
		Lines calls;
		const char *error;
	} cases[] = {
		{"restarted", 0, 0, 0,
		 {kSetUnmanaged, kIsManagedIP, "IPaddr2 stop", "IPaddr2 start",
		  "crm_resource --resource IP --set-parameter is-managed --meta --parameter-value true", kIsManagedIP},
		 nullptr},
		{"stop fails", 1, 0, -1, {kSetUnmanaged, kIsManagedIP, "IPaddr2 stop"}, "Failed to stop ip"},
		{"start fails", 0, 1, -1, {kSetUnmanaged, kIsManagedIP, "IPaddr2 stop", "IPaddr2 start"},
		 "Failed to start ip"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearAnswers();
		ClearCalls();
		// The false pair stands after the unmanage, and goes with the manage.
		Answer("cibadmin", "*", 0, "", 1);
		// Later cibadmin calls exit 1, so the check after manage finds no false pair.
		Answer("cibadmin", "*", 1);
		Answer("IPaddr2", "stop", c.stopStatus);
		Answer("IPaddr2", "start", c.startStatus);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HACrmRestartIP(), c.result);
		auto calls = Calls();
		Lines lines;
		for (const auto &call : calls) {
			lines.push_back(call.Line());
			// The flag exists during every recorded call, including the unmanage before the stop.
			EXPECT_EQ(call.present.count(HA_CRM_SKIP_CHANGE_HOSTNAME_PATH), 1u) << call.Line();
		}
		// After a failed stop or start, no manage call follows, so IP stays unmanaged.
		EXPECT_EQ(lines, c.calls);
		// The flag is removed afterwards, whether the restart succeeded or failed.
		EXPECT_FALSE(hatest::LExists(HA_CRM_SKIP_CHANGE_HOSTNAME_PATH));
		if (c.error) {
			EXPECT_TRUE(ha_test::HasHaLine(log, "ERROR", c.error));
		}
	}
}

// A user's directory at dir, holding a file of theirs under the flag's name.
void MakeUserDir(const std::string &dir)
{
	mkdir(dir.c_str(), 0755);
	harness::WriteText(dir + "/skip_change_ha_hostname", "theirs");
	(void)!chown((dir + "/skip_change_ha_hostname").c_str(), 1000, 1000);
	(void)!chown(dir.c_str(), 1000, 1000);
}

// A /tmp/ha that root alone cannot change is not the cluster's: the restart
// fails as when the flag cannot be made, touches nothing there and runs nothing.
TEST(HACrmCommands, RestartIPRefusesAnUntrustedScratchDirectory)
{
	ClusterEnv env;
	struct {
		const char *name;
		void (*plant)(); // turns /tmp/ha into what the case names
		const char *theirs; // the user's file under the flag's name, if any
	} cases[] = {
		{"a link to a user's directory",
		 [] {
			 MakeUserDir("/run/user-dir");
			 (void)!symlink("/run/user-dir", "/tmp/ha");
		 },
		 "/run/user-dir/skip_change_ha_hostname"},
		{"a user's directory", [] { MakeUserDir("/tmp/ha"); }, "/tmp/ha/skip_change_ha_hostname"},
		{"root's, writable by all",
		 [] {
			 MakeUserDir("/tmp/ha");
			 (void)!chown("/tmp/ha", 0, 0);
			 chmod("/tmp/ha", 0777);
		 },
		 "/tmp/ha/skip_change_ha_hostname"},
		{"a file", [] { harness::WriteText("/tmp/ha", ""); }, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Both paths are cleared, so each case plants into an empty spot.
		std::filesystem::remove_all("/tmp/ha");
		std::filesystem::remove_all("/run/user-dir");
		c.plant();
		ClearAnswers();
		ClearCalls();
		harness::LogCapture log("/dev/log");
		// Each kind of planted /tmp/ha makes the restart fail with the stop error before any tool
		// runs.
		EXPECT_EQ(HACrmRestartIP(), -1);
		EXPECT_TRUE(ha_test::HasHaLine(log, "ERROR", "Failed to stop ip"));
		EXPECT_EQ(CallLines(), Lines{});
		// The user's file under the flag's name keeps its owner and content.
		if (c.theirs) {
			struct stat st;
			ASSERT_EQ(lstat(c.theirs, &st), 0);
			EXPECT_EQ(st.st_uid, 1000u);
			EXPECT_EQ(harness::ReadText(c.theirs), "theirs");
		}
	}
	// Removes /tmp/ha so no later test finds it.
	std::filesystem::remove_all("/tmp/ha");
}

TEST(HACrmCommands, UnbindRemote)
{
	ClusterEnv env;
	// The local node is online and the remote is offline.
	env.SetStatus("ONLINE", "OFFLINE");
	struct {
		const char *name;
		const char *localAddress, *remoteAddress;
		const char *nodeId;
	} cases[] = {
		{"remote at .2", "169.254.1.1", "169.254.1.2", "33685161"},
		{"remote at .1", "169.254.1.2", "169.254.1.1", "16907945"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearAnswers();
		ClearCalls();
		// Plants one standby ban on nodeB, which the unbind must remove.
		UseCibState({{"RULE_SB_nodeB", "nodeB"}});
		// The two addresses swap between cases, and the expected id in crm_node -R follows which
		// one the remote holds.
		env.SetConf(std::string("host0=nodeA\nhost1=nodeB\ndrbd_ip0=") + c.localAddress +
			    "\ndrbd_ip1=" + c.remoteAddress + "\n");
		// The membership list shows only nodeA.
		Answer("crm_node", "--list", 0, "1 nodeA member\n");
		EXPECT_EQ(HAUnbindRemote("x"), 0);
		// The order is: message, membership check, fence, clear state, node delete, removal by id,
		// CIB node and status entries, the corosync member entry, two more list calls, then the
		// nine constraint deletions.
		Lines expected = {"crm_node --node nodeB --mesg UNBIND  x",
				  "crm_node --list",
				  "crm -F node fence nodeB",
				  "crm -F node clearstate nodeB",
				  "crm node delete nodeB",
				  std::string("crm_node -R ") + c.nodeId + " --force",
				  "cibadmin --delete --obj_type nodes --crm_xml <node uname=\"nodeB\"/>",
				  "cibadmin --delete --obj_type status --crm_xml <node_state uname=\"nodeB\"/>",
				  "corosync-objctl -d runtime.totem.pg.mrp.srp.members.nodeB",
				  "crm_node --list",
				  "crm_node --list"};
		EXPECT_EQ(CallLines(), Concat(expected, RemoveAllOfNodeB()));
		// The message is one argument, with its two blanks.
		auto calls = Calls();
		ASSERT_FALSE(calls.empty());
		EXPECT_EQ(calls[0].args, (Lines{"--node", "nodeB", "--mesg", "UNBIND  x"}));
		// No constraint is left in the CIB state.
		EXPECT_TRUE(CibConstraints().empty());
	}
}

TEST(HACrmCommands, ConstraintRefusals)
{
	ClusterEnv env;
	UseCibState();
	char id[HA_CRM_ID_MAX];
	// A standby id needs a node name, so null is refused with 0.
	EXPECT_EQ(HACrmConstraintIdGet(id, HA_CONSTRAINT_STANDBY, nullptr), 0);
	EXPECT_EQ(HACrmConstraintIdGet(id, HA_CONSTRAINT_STANDBY, "nodeA"), 1);
	EXPECT_STREQ(id, "RULE_SB_nodeA");
	// The temp id takes no node name.
	EXPECT_EQ(HACrmConstraintIdGet(id, HA_CONSTRAINT_TEMP, nullptr), 1);
	EXPECT_STREQ(id, "RULE_TEMP");
	// Types outside the table are refused by every constraint call, and no tool runs.
	for (int bad : {-1, 9, 100}) {
		SCOPED_TRACE(bad);
		EXPECT_EQ(HACrmConstraintIdGet(id, bad, "nodeA"), 0);
		EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_LOCAL, bad), -1);
		EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_LOCAL, bad), -1);
		EXPECT_EQ(HACrmConstraintIsSet(HA_NODE_LOCAL, bad), 0);
	}
	EXPECT_EQ(CallLines(), Lines{});

	// A remote node without a host name in ha.conf.
	env.SetConf("host0=nodeA\nhost1=\n");
	harness::LogCapture log("/dev/log");
	// Both removing and adding fail before any command is run.
	EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_REMOTE, HA_CONSTRAINT_STANDBY), -1);
	EXPECT_TRUE(ha_test::HasHaLine(log, "ERROR", "Failed to get host name of node type 2"));
	EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, HA_CONSTRAINT_TEMP), -1);
	EXPECT_EQ(CallLines(), Lines{});

	// No passive server: the remote's bans are not even asked for.
	ASSERT_EQ(HAClusterStatusGet(), HA_CLUSTER_STATUS_NO_PASSIVE);
	// So the check on the remote's ban returns 0 at once, with no query sent.
	EXPECT_EQ(HACrmConstraintIsSet(HA_NODE_REMOTE, HA_CONSTRAINT_SERV_FAIL), 0);
	EXPECT_EQ(CallLines(), Lines{});
}

TEST(HACrmCommands, StubsHaveFixedResults)
{
	// Each stub returns a fixed result and runs no tool; no ClusterEnv is set up here.
	EXPECT_EQ(HACrmStubZero(), 0);
	EXPECT_EQ(HACrmStubFailure(), -1);
	EXPECT_EQ(HACrmStubFailure2(), -1);
	EXPECT_EQ(CallLines(), Lines{});
}

} // namespace
