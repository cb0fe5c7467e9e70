// Node status file, node and cluster status, the passive-node and safe-mode tests.
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "ha_conf_fixture.h"
#include "log_capture.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_running.h"
#include "quorha/ha_status.h"

// Every test in this program runs in the sandbox that ha_test::ConfSandbox prepares. The second
// argument is ignored.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
}

namespace {

using namespace ha_test;
namespace fs = std::filesystem;

constexpr const char *kCorosyncPid = "/var/run/corosync.pid";
constexpr const char *kPacemakerPid = "/var/run/pacemaker.pid";

// A running two-node cluster seen from nodeA, with both daemons up.
class RunningCluster : public ::testing::Test {
protected:
	// /var/run must exist before the Daemon objects are built with pid paths inside it. The
	// configuration makes nodeA host0, and the own hostname is nodeA.
	void SetUp() override
	{
		fs::create_directories("/var/run");
		WriteConf("host0=nodeA\nhost1=nodeB\n");
		SetOwnHostname("nodeA");
		SetRunning(true);
		corosync_ = std::make_unique<Daemon>(kCorosyncPid);
		pacemaker_ = std::make_unique<Daemon>(kPacemakerPid);
	}
	std::unique_ptr<Daemon> corosync_, pacemaker_;
};

using HANodeStatusFile = RunningCluster;

// Each state word sets one bit: UNCLEAN 0x02, ONLINE 0x04, OFFLINE 0x08, STANDBY 0x10, ONFAIL
// 0x20, PENDING 0x40. The status then follows from the bits: ONLINE alone gives 3, ONLINE with
// STANDBY or PENDING gives 4, OFFLINE with STANDBY (or with ONLINE) gives 5, OFFLINE gives 6, any
// ONFAIL gives 7, and neither ONLINE nor OFFLINE gives 0.
TEST_F(HANodeStatusFile, StateTextGivesTheNodeStatus)
{
	struct {
		const char *state;
		unsigned bits;
		HANodeStatus status;
	} cases[] = {
		{"ONLINE", 0x04, 3},
		{"ONLINE STANDBY", 0x14, 4},
		{"ONLINE PENDING", 0x44, 4},
		{"OFFLINE", 0x08, 6},
		{"OFFLINE UNCLEAN", 0x0A, 6},
		{"OFFLINE STANDBY", 0x18, 5},
		{"OFFLINE UNCLEAN STANDBY", 0x1A, 5},
		{"ONLINE ONFAIL", 0x24, 7},
		{"OFFLINE ONFAIL", 0x28, 7},
		{"ONLINEOFFLINE", 0x0C, 5}, // the words need no separators
		{"UNCLEAN", 0x02, 0},
		{"PENDING", 0x40, 0},
		{"online", 0x00, 0}, // case counts
		{"", 0x00, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.state);
		WriteNodeStatus(std::string("nodeA:") + c.state + "\nnodeB:ONLINE\n");
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HANodeCrmStatusGet("nodeA"), c.bits);
		EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), c.status);
		char line[64];
		// Each status query also logs the bits at INFO in hex. For example, "OFFLINE UNCLEAN
		// STANDBY" logs crmst:0x1a.
		snprintf(line, sizeof(line), "node:3. crmst:0x%x", c.bits);
		EXPECT_TRUE(HasHaLine(log, "INFO", line));
	}
}

// The name is everything before the first colon, compared exactly and case-sensitively. The words
// after it are scanned whole, a line without a colon is skipped, and the last line for a name
// wins.
TEST_F(HANodeStatusFile, FileFormat)
{
	struct {
		const char *text;
		const char *name;
		unsigned bits;
	} cases[] = {
		{"nodeA :ONLINE\n", "nodeA", 0},        // the name is not trimmed
		{"nodeA :ONLINE\n", "nodeA ", 0x04},
		{"nodeA:ONLINE\nnodeA:OFFLINE\n", "nodeA", 0x08}, // the last line of a name counts
		{"nodeA ONLINE\n", "nodeA", 0},         // no colon: no node
		{"nodeA:OFFLINE:ONLINE\n", "nodeA", 0x0C},
		{"nodeB:ONLINE\nnodeA:STANDBY", "nodeA", 0x10}, // a last line without its line feed
		{"NODEA:ONLINE\n", "nodeA", 0},
		{":ONLINE\n", "", 0x04},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		WriteNodeStatus(c.text);
		EXPECT_EQ(HANodeCrmStatusGet(c.name), c.bits);
	}
	harness::LogCapture log("/dev/log");
	// A null name gives 0 and logs an ERROR.
	EXPECT_EQ(HANodeCrmStatusGet(nullptr), 0u);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Invalid argument"));
}

// The node status file counts only in a root-owned /tmp/ha that others cannot
// write, and only as a root-owned regular file that others cannot write.
TEST_F(HANodeStatusFile, UntrustedFileCountsAsAbsent)
{
	struct {
		const char *name;
		void (*plant)();
	} cases[] = {
		{"missing", [] { fs::remove_all("/tmp/ha"); }},
		{"others may write", [] { chmod(kNodeStatus.c_str(), 0646); }},
		// Root's own group may write; another group may not.
		{"another group may write",
		 [] {
			 chmod(kNodeStatus.c_str(), 0664);
			 chown(kNodeStatus.c_str(), 0, 1000);
		 }},
		{"owned by a user", [] { chown(kNodeStatus.c_str(), 1000, 1000); }},
		{"second name", [] { link(kNodeStatus.c_str(), "/tmp/ha/copy"); }},
		{"link",
		 [] {
			 // The link points at a file outside /tmp/ha that says ONLINE, so reading 0 shows the
			 // link was not followed.
			 harness::WriteText("/etc/status", "nodeA:ONLINE\n");
			 remove(kNodeStatus.c_str());
			 symlink("/etc/status", kNodeStatus.c_str());
		 }},
		{"directory owned by a user", [] { chown("/tmp/ha", 1000, 1000); }},
		{"directory others may write", [] { chmod("/tmp/ha", 0777); }},
		{"directory is a link",
		 [] {
			 // Here the whole directory is a link to a tree holding a valid status file, and it
			 // must still count as absent.
			 fs::create_directories("/etc/ha");
			 harness::WriteText("/etc/ha/ha_node_status", "nodeA:ONLINE\n");
			 fs::remove_all("/tmp/ha");
			 symlink("/etc/ha", "/tmp/ha");
		 }},
	};
	// Each case starts from a fresh /tmp/ha holding a trusted file that reads ONLINE. That way
	// only the planted change can explain the 0 and the "Failed to open" ERROR that follows.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove_all("/tmp/ha");
		WriteNodeStatus("nodeA:ONLINE\n");
		ASSERT_EQ(HANodeCrmStatusGet("nodeA"), 0x04u);
		c.plant();
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HANodeCrmStatusGet("nodeA"), 0u);
		bool logged = false;
		for (const auto &l : HaLines(log))
			logged |= l.rfind(HaLine("ERROR", "Failed to open /tmp/ha/ha_node_status: "), 0) == 0;
		EXPECT_TRUE(logged);
	}
}

TEST_F(HANodeStatusFile, LocalAndRemoteByTheOwnHostName)
{
	WriteNodeStatus("nodeA:ONLINE\nnodeB:OFFLINE\n");
	struct {
		const char *own;
		HANodeStatus local, remote;
	} cases[] = {
		{"nodeA", 3, 6},
		{"nodeB", 6, 3},
		{"nodeC", 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.own);
		// Local and remote follow the own hostname, while host0 and host1 follow the
		// configuration. nodeC matches neither, so local and remote give 0 and log an INFO line
		// each. Types 0 and 5 give 0.
		SetOwnHostname(c.own);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HANodeStatusGet(HA_NODE_LOCAL), c.local);
		EXPECT_EQ(HANodeStatusGet(HA_NODE_REMOTE), c.remote);
		EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST0), 3);
		EXPECT_EQ(HANodeStatusGet(HA_NODE_HOST1), 6);
		if (c.local == 0) {
			EXPECT_TRUE(HasHaLine(log, "INFO", "Failed to check node 1"));
			EXPECT_TRUE(HasHaLine(log, "INFO", "Failed to check node 2"));
		}
	}
	EXPECT_EQ(HANodeStatusGet(0), 0);
	EXPECT_EQ(HANodeStatusGet(5), 0);
}

TEST(HANodeStatusNotRunning, StandaloneForLocalAndHost0)
{
	WriteConf("host0=nodeA\nhost1=nodeB\n");
	SetOwnHostname("nodeA");
	WriteNodeStatus("nodeA:ONLINE\nnodeB:ONLINE\n");
	// Without a running cluster the status file is ignored. Types 1 and 3 read standalone, types
	// 2, 4 and 5 read none, and type 0 reads unknown.
	const HANodeStatus expected[] = {0, 1, 2, 1, 2, 2};
	for (HANodeType t = 0; t <= 5; ++t)
		EXPECT_EQ(HANodeStatusGet(t), expected[t]) << t;
}

TEST(HANodeStatusName, Names)
{
	const char *const names[] = {"unknown", "standalone", "none", "online", "warning_online", "warning_offline",
				     "offline", "error"};
	for (int s = 0; s < 8; ++s)
		EXPECT_STREQ(HANodeStatusName(s), names[s]);
	// Any status outside 0 to 7 is named "unknown".
	EXPECT_STREQ(HANodeStatusName(8), "unknown");
	EXPECT_STREQ(HANodeStatusName(-1), "unknown");
}

TEST(HANodeHostGet, NamesByNodeType)
{
	// host1 is configured empty, so remote and host1 fail with a DEBUG line. An invalid type gives
	// an ERROR line, and a success logs nothing.
	WriteConf("host0=nodeA\nhost1=\n");
	SetOwnHostname("nodeA");
	struct {
		HANodeType type;
		int result;
		const char *name;
		const char *level;
		const char *line;
	} cases[] = {
		{HA_NODE_LOCAL, 1, "nodeA", nullptr, nullptr},
		{HA_NODE_HOST0, 1, "nodeA", nullptr, nullptr},
		{HA_NODE_REMOTE, 0, "", "DEBUG", "Failed to get host"}, // configured empty
		{HA_NODE_HOST1, 0, "", "DEBUG", "Failed to get host"},
		{0, 0, "", "ERROR", "Invalid argument"},
		{5, 0, "", "ERROR", "Invalid argument"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.type);
		harness::LogCapture log("/dev/log");
		char buf[64] = {};
		EXPECT_EQ(HANodeHostGet(c.type, buf, sizeof(buf)), c.result);
		if (c.result) {
			EXPECT_STREQ(buf, c.name);
		}
		if (c.line) {
			EXPECT_TRUE(HasHaLine(log, c.level, c.line));
		} else {
			EXPECT_TRUE(HaLines(log).empty());
		}
	}
	const HAConfType conf[] = {49, 43, 44, 7, 8, 49};
	for (HANodeType t = 0; t <= 5; ++t)
		EXPECT_EQ(HANodeTypeToConfType(t), conf[t]) << t;
}

// How the cluster stands, as the state tests that the upgrade asks see it.
TEST(HAClusterState, Table)
{
	// The cases show these cluster values: 1 when both nodes are online, 2 when the peer is
	// offline or missing or this node is offline without a peer, 3 when the peer has ONFAIL, 4
	// when not running or a daemon is down, and 5 when there is no peer name. passive is -1
	// exactly where cluster is 3 or 4, and safe is 1 only while running with the safe-mode file
	// present.
	struct {
		const char *name;
		bool running;
		bool active;
		bool corosync, pacemaker;
		const char *conf;
		const char *status;
		bool safemode;
		int roleActive;
		HAClusterStatus cluster;
		int passive;
		int safe;
		const char *error; // an ERROR line expected
	} cases[] = {
		{"not running", false, true, true, true, "host0=nodeA\nhost1=nodeB\n", "nodeA:ONLINE\nnodeB:ONLINE\n", true,
		 0, 4, -1, 0, nullptr},
		{"active, both online", true, true, true, true, "host0=nodeA\nhost1=nodeB\n",
		 "nodeA:ONLINE\nnodeB:ONLINE\n", false, 1, 1, 1, 0, nullptr},
		{"passive, both online", true, false, true, true, "host0=nodeA\nhost1=nodeB\n",
		 "nodeA:ONLINE\nnodeB:ONLINE\n", false, 0, 1, 1, 0, nullptr},
		{"safe mode", true, true, true, true, "host0=nodeA\nhost1=nodeB\n", "nodeA:ONLINE\nnodeB:ONLINE\n", true,
		 1, 1, 1, 1, nullptr},
		{"peer offline", true, true, true, true, "host0=nodeA\nhost1=nodeB\n", "nodeA:ONLINE\nnodeB:OFFLINE\n",
		 false, 1, 2, 1, 0, nullptr},
		{"peer in error", true, true, true, true, "host0=nodeA\nhost1=nodeB\n",
		 "nodeA:ONLINE\nnodeB:ONLINE ONFAIL\n", false, 1, 3, -1, 0, nullptr},
		{"peer missing from the status file", true, true, true, true, "host0=nodeA\nhost1=nodeB\n",
		 "nodeA:ONLINE\n", false, 1, 2, 1, 0, nullptr},
		{"no peer name", true, true, true, true, "host0=nodeA\n", "nodeA:ONLINE\n", false, 1, 5, 0, 0, nullptr},
		{"no peer name, self offline", true, true, true, true, "host0=nodeA\n", "nodeA:OFFLINE\n", false, 1, 2, 1,
		 0, nullptr},
		{"pacemaker down", true, true, true, false, "host0=nodeA\nhost1=nodeB\n", "nodeA:ONLINE\nnodeB:ONLINE\n",
		 false, 1, 4, -1, 0, "ERROR. corosync:1. pcmk:0."},
		{"corosync down", true, true, false, true, "host0=nodeA\nhost1=nodeB\n", "nodeA:ONLINE\nnodeB:ONLINE\n",
		 false, 1, 4, -1, 0, "ERROR. corosync:0. pcmk:1."},
		{"both daemons down", true, true, false, false, "host0=nodeA\nhost1=nodeB\n",
		 "nodeA:ONLINE\nnodeB:ONLINE\n", false, 1, 4, -1, 0, nullptr},
	};
	fs::create_directories("/var/run");
	fs::create_directories("/var/lib/ha");
	SetOwnHostname("nodeA");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The cache and any negative flag left by the "not running" case are removed. Otherwise
		// the later cases would read as not running.
		remove(kCache.c_str());
		remove("/tmp/.ha.not.running");
		SetRunning(c.running);
		if (c.active)
			harness::WriteText("/tmp/ha_role_active", "");
		else
			remove("/tmp/ha_role_active");
		if (c.safemode)
			harness::WriteText(HA_SAFEMODE_PATH, "");
		else
			remove(HA_SAFEMODE_PATH);
		// Both pid files are removed first, so a daemon left unset has no pid file. The optional
		// Daemons end with each iteration.
		remove(kCorosyncPid);
		remove(kPacemakerPid);
		std::optional<Daemon> corosync, pacemaker;
		if (c.corosync)
			corosync.emplace(kCorosyncPid);
		if (c.pacemaker)
			pacemaker.emplace(kPacemakerPid);
		WriteConf(c.conf);
		WriteNodeStatus(c.status);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAIsRoleActive(), c.roleActive);
		EXPECT_EQ(HAClusterStatusGet(), c.cluster);
		EXPECT_EQ(HAIsPassiveExist(), c.passive);
		EXPECT_EQ(HAIsSafeMode(), c.safe);
		if (c.error) {
			EXPECT_TRUE(HasHaLine(log, "ERROR", c.error));
		}
	}
}

} // namespace
