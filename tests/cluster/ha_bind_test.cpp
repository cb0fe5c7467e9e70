// Binding progress, the line-file tools, the cluster's addresses, the interface
// list, the cluster tools' environment and the sync-log paths.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "ha_conf_fixture.h"
#include "ha_crm_fixture.h"
#include "ha_test_util.h"
#include "log_capture.h"
#include "quorha/ha_bind.h"

// Each test's sandbox gets the HA configuration setup; the string argument is ignored.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
}

namespace {

using namespace ha_test;
using hatest::Plant;
namespace fs = std::filesystem;

// Both paths come from the library's header, so the tests look where the library reads and writes.
const std::string kStatus = HA_BIND_STATUS_PATH;
const std::string kFlag = HA_PASSIVE_BINDING_PATH;

// The two progress counters share one file and one way of working.
struct Counter {
	const char *key;
	// set and get are the library's setter and getter for one counter, and word is the text they
	// use in their log messages.
	int (*set)(int);
	int (*get)(int *);
	const char *word;
};
const Counter kCounters[] = {
	{"BINDING", HABindingProgressSet, HABindingProgressGet, "binding"},
	{"UNBINDING", HAUnbindingProgressSet, HAUnbindingProgressGet, "unbinding"},
};

TEST(HABindingProgress, SetCreatesTheStatusFileAndGetReadsItBack)
{
	// With umask 0 the 0644 check shows the library sets the mode itself instead of inheriting it
	// from a umask.
	umask(0);
	ASSERT_EQ(HABindingProgressSet(3), 0);
	EXPECT_EQ(harness::ReadText(kStatus), "BINDING=\"3\"\n");
	EXPECT_TRUE(hatest::IsRootFile(kStatus, 0644));
	// Setting UNBINDING and then BINDING shows that an update replaces BINDING's value and keeps
	// the UNBINDING line after it.
	ASSERT_EQ(HAUnbindingProgressSet(-2), 0);
	ASSERT_EQ(HABindingProgressSet(4), 0);
	EXPECT_EQ(harness::ReadText(kStatus), "BINDING=\"4\"\nUNBINDING=\"-2\"\n");
	int progress = -1;
	EXPECT_EQ(HABindingProgressGet(&progress), 0);
	EXPECT_EQ(progress, 4);
	EXPECT_EQ(HAUnbindingProgressGet(&progress), 0);
	EXPECT_EQ(progress, -2);

	// Leading text that is no number reads as 0.
	harness::WriteText(kStatus, "BINDING=\"x5\"\n");
	progress = -1;
	EXPECT_EQ(HABindingProgressGet(&progress), 0);
	EXPECT_EQ(progress, 0);
}

TEST(HABindingProgress, GetFailsWithTheErrorStateInItsMessage)
{
	// code is the error state expected in the log line, and the same code is used for both
	// counters.
	struct {
		const char *name;
		Plant plant;
		const char *text;
		const char *code;
	} cases[] = {
		{"no file", Plant::Absent, "", "0x0900"},
		{"no key", Plant::Trusted, "OTHER=\"1\"\n", "0x2000"},
		{"another user's file", Plant::OtherOwner, "BINDING=\"3\"\nUNBINDING=\"3\"\n", "0x0900"},
		{"link", Plant::Link, "BINDING=\"3\"\nUNBINDING=\"3\"\n", "0x0900"},
		{"second name", Plant::SecondName, "BINDING=\"3\"\nUNBINDING=\"3\"\n", "0x0900"},
	};
	for (const auto &c : cases) {
		// Both getters share the status file, so every way of planting it is tried for each
		// counter.
		for (const auto &k : kCounters) {
			SCOPED_TRACE(std::string(c.name) + " " + k.key);
			hatest::PlantAt(kStatus, c.plant, c.text);
			// progress starts at 9 to show that a failure sets it to 0.
			int progress = 9;
			// Captures the lines the call logs to /dev/log, for the message check below.
			harness::LogCapture log("/dev/log");
			EXPECT_EQ(k.get(&progress), -1);
			EXPECT_EQ(progress, 0);
			EXPECT_TRUE(hatest::HasHALine(
				log, "ERROR", std::string("Failed to get ") + k.word + " progress [" + c.code + " ", true));
		}
	}
}

TEST(HABindingProgress, SetRefusesAStatusFileItCannotTrust)
{
	// Each untrusted form must make the setter fail without rewriting the planted content.
	for (Plant p : {Plant::OtherOwner, Plant::GroupWritable, Plant::Link, Plant::Directory, Plant::SecondName}) {
		for (const auto &k : kCounters) {
			SCOPED_TRACE(std::string(hatest::PlantName(p)) + " " + k.key);
			hatest::PlantAt(kStatus, p, "BINDING=\"1\"\n");
			harness::LogCapture log("/dev/log");
			EXPECT_EQ(k.set(5), -1);
			EXPECT_TRUE(hatest::HasHALine(
				log, "ERROR", std::string("Failed to set ") + k.word + " progress [0x0900 ", true));
			// A directory has no text to read back, so only the other forms are compared.
			if (p != Plant::Directory) {
				EXPECT_EQ(harness::ReadText(kStatus), "BINDING=\"1\"\n");
			}
			if (p == Plant::OtherOwner) {
				struct stat st;
				ASSERT_EQ(lstat(kStatus.c_str(), &st), 0);
				// The uid is still 65534, so the setter did not take the file over.
				EXPECT_EQ(st.st_uid, 65534u);
			}
		}
	}
}

TEST(HAIsPassiveBinding, FlagFileOrAnUnfinishedBinding)
{
	// flag and status say how each file is planted, and binding is the expected result.
	struct {
		const char *name;
		Plant flag;
		Plant status;
		const char *text;
		int binding;
	} cases[] = {
		{"finished", Plant::Absent, Plant::Trusted, "BINDING=\"7\"\n", 0},
		{"at 6", Plant::Absent, Plant::Trusted, "BINDING=\"6\"\n", 1},
		{"flag, finished", Plant::Trusted, Plant::Trusted, "BINDING=\"7\"\n", 1},
		{"flag alone", Plant::Trusted, Plant::Absent, "", 1},
		{"no BINDING", Plant::Absent, Plant::Trusted, "UNBINDING=\"2\"\n", 0},
		{"nothing", Plant::Absent, Plant::Absent, "", 0},
		{"another user's flag", Plant::OtherOwner, Plant::Trusted, "BINDING=\"7\"\n", 0},
		{"another user's status", Plant::Absent, Plant::OtherOwner, "BINDING=\"6\"\n", 0},
		{"flag as a link", Plant::Link, Plant::Absent, "", 0},
		{"flag with a second name", Plant::SecondName, Plant::Absent, "", 0},
		{"status with a second name", Plant::Absent, Plant::SecondName, "BINDING=\"6\"\n", 0},
	};
	// Both files are planted again for every case.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		hatest::PlantAt(kFlag, c.flag);
		hatest::PlantAt(kStatus, c.status, c.text);
		// A trusted flag file, or a trusted status whose BINDING is 6, means binding; 7 counts as
		// finished, and files owned by another user, links or files with a second name count as
		// absent.
		EXPECT_EQ(HAIsPassiveBinding(), c.binding);
	}
}

class HAFilePopFirstLineTest : public ::testing::Test {
protected:
	const std::string dir_ = "/var/lib/ha/queue";
	const std::string path_ = dir_ + "/todo";
	void SetUp() override { fs::create_directories(dir_); }
	std::vector<std::string> Names()
	{
		std::vector<std::string> names;
		for (const auto &e : fs::directory_iterator(dir_))
			names.push_back(e.path().filename());
		return names;
	}
};

TEST_F(HAFilePopFirstLineTest, TakesTheFirstLineAndKeepsOwnerAndMode)
{
	struct {
		const char *text;
		// len is the buffer size passed to the pop: 4 keeps "fir" and still removes the whole
		// first line from the file.
		int len;
		const char *line;
		const char *rest;
	} cases[] = {
		{"first line\nsecond\nthird\n", 64, "first line\n", "second\nthird\n"},
		{"first line\nsecond\nthird", 4, "fir", "second\nthird"},
		{"only", 64, "only", ""},
		{"", 64, "unchanged", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		harness::WriteText(path_, c.text, 0640);
		// Owner 1000 and group 1001 differ from the test's own, so the checks show the rewrite
		// keeps them.
		ASSERT_EQ(chown(path_.c_str(), 1000, 1001), 0);
		char line[64] = "unchanged";
		struct stat st;
		ASSERT_EQ(stat(path_.c_str(), &st), 0);
		const ino_t old = st.st_ino;
		ASSERT_EQ(HAFilePopFirstLine(path_.c_str(), line, c.len), 0);
		EXPECT_STREQ(line, c.line);
		EXPECT_EQ(harness::ReadText(path_), c.rest);
		ASSERT_EQ(stat(path_.c_str(), &st), 0);
		EXPECT_NE(st.st_ino, old); // replaced whole by a rename
		EXPECT_EQ(st.st_mode & 07777, 0640u);
		EXPECT_EQ(st.st_uid, 1000u);
		EXPECT_EQ(st.st_gid, 1001u);
		EXPECT_EQ(Names(), std::vector<std::string>{"todo"});
	}
}

TEST_F(HAFilePopFirstLineTest, FailsWithoutTouchingTheFile)
{
	char line[64] = "unchanged";
	EXPECT_EQ(HAFilePopFirstLine(path_.c_str(), line, sizeof(line)), -1); // missing
	// A link is not followed: its target stays as it is.
	harness::WriteText(dir_ + "/target", "a\nb\n");
	ASSERT_EQ(symlink("target", path_.c_str()), 0);
	EXPECT_EQ(HAFilePopFirstLine(path_.c_str(), line, sizeof(line)), -1);
	EXPECT_EQ(harness::ReadText(dir_ + "/target"), "a\nb\n");
	EXPECT_STREQ(line, "unchanged");

	harness::LogCapture log("/dev/log");
	// A zero length or a NULL path or buffer each fail, and the log shows an invalid-argument
	// line.
	EXPECT_EQ(HAFilePopFirstLine(path_.c_str(), line, 0), -1);
	EXPECT_EQ(HAFilePopFirstLine(nullptr, line, 4), -1);
	EXPECT_EQ(HAFilePopFirstLine(path_.c_str(), nullptr, 4), -1);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Invalid argument"));
}

TEST(HAIsClusterIP, WholeTrimmedLinesOfEitherAddressFileWhileRunning)
{
	// ClusterEnv makes HA look running; SetRunning(false) at the end shows that lookups need it.
	ha_crm_test::ClusterEnv env;
	// Trailing spaces, the CR and the blank line in the local file, and the leading tab in the
	// remote one, are all trimmed away.
	harness::WriteText(HA_IP_LOCAL_PATH, "10.0.0.1  \r\n\n192.168.1.10\n");
	harness::WriteText(HA_IP_REMOTE_PATH, "\t10.0.0.2\n");
	struct {
		const char *ip;
		int found;
	} cases[] = {
		{"10.0.0.1", 1}, {"10.0.0.2", 1}, {"192.168.1.10", 1}, {"192.168.1.1", 0}, {"10.0.0", 0}, {"", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ip);
		EXPECT_EQ(HAIsClusterIP(c.ip), c.found);
	}
	EXPECT_EQ(HAFileHasLine(HA_IP_LOCAL_PATH, "192.168.1.10"), 1);
	// HAFileHasLine looks only in the file it is given, and a missing file reads as no match.
	EXPECT_EQ(HAFileHasLine(HA_IP_REMOTE_PATH, "10.0.0.1"), 0);
	EXPECT_EQ(HAFileHasLine("/var/lib/ha/none", "10.0.0.1"), 0);
	EXPECT_EQ(HAIsClusterIP(nullptr), 0);
	SetRunning(false);
	EXPECT_EQ(HAIsClusterIP("10.0.0.1"), 0);
}

// ha.conf with the plain interfaces of the listed indexes and the bonded ones
// enabled, each with its name, address and netmask.
std::string InterfaceConf(const std::vector<int> &plain, const std::vector<int> &bonded)
{
	std::string text;
	for (int i : plain) {
		std::string n = std::to_string(i);
		text += "ha_if" + n + "=\"eth" + n + "\"\nha_ip" + n + "=\"10.0.0." + n + "\"\nha_netmask" + n +
			"=\"255.0.0.0\"\nha_if_enabled" + n + "=\"true\"\n";
	}
	for (int i : bonded) {
		std::string n = std::to_string(i);
		text += "ha_bond_if" + n + "=\"bond" + n + "\"\nha_bond_ip" + n + "=\"10.1.0." + n +
			"\"\nha_bond_netmask" + n + "=\"255.255.0.0\"\nha_bond_if_enabled" + n + "=\"true\"\n";
	}
	return text;
}

TEST(HAInterfaceListGet, PlainBeforeBondOfEachIndex)
{
	// Index 1 is enabled with "TRUE" and bond 2 with "false"; since an entry with missing fields
	// still counts, their absence shows that only a lowercase "true" enables.
	WriteConf(InterfaceConf({0, 3}, {0}) + "ha_if_enabled1=\"TRUE\"\nha_bond_if_enabled2=\"false\"\n");
	HAInterface list[HA_INTERFACE_COUNT];
	// Filled with 'x' so unused slots pass only if the call zeroes them.
	memset(list, 'x', sizeof(list));
	ASSERT_EQ(HAInterfaceListGet(list, HA_INTERFACE_COUNT), 3);
	const char *want[][3] = {
		{"eth0", "10.0.0.0", "255.0.0.0"}, {"bond0", "10.1.0.0", "255.255.0.0"}, {"eth3", "10.0.0.3", "255.0.0.0"}};
	for (int i = 0; i < 3; ++i) {
		SCOPED_TRACE(i);
		EXPECT_STREQ(list[i].name, want[i][0]);
		EXPECT_STREQ(list[i].ip, want[i][1]);
		EXPECT_STREQ(list[i].netmask, want[i][2]);
	}
	HAInterface empty = {};
	// Every slot after the last entry comes back all zero.
	for (int i = 3; i < HA_INTERFACE_COUNT; ++i)
		EXPECT_EQ(memcmp(&list[i], &empty, sizeof(empty)), 0) << i;
}

TEST(HAInterfaceListGet, StopsAtTwelveEntries)
{
	// Twelve plain interfaces plus one bond give 13 candidates; bond0 comes second because each
	// index lists its plain interface before its bond.
	WriteConf(InterfaceConf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0}));
	HAInterface list[HA_INTERFACE_COUNT + 1];
	memset(list, 'x', sizeof(list));
	ASSERT_EQ(HAInterfaceListGet(list, HA_INTERFACE_COUNT), 12);
	EXPECT_STREQ(list[0].name, "eth0");
	EXPECT_STREQ(list[1].name, "bond0");
	EXPECT_STREQ(list[11].name, "eth10");
	EXPECT_EQ(list[12].name[0], 'x'); // nothing written past the list
	// A capacity of 11 is refused outright rather than filled and cut short.
	EXPECT_EQ(HAInterfaceListGet(list, 11), -1);
	EXPECT_EQ(HAInterfaceListGet(nullptr, HA_INTERFACE_COUNT), -1);
}

TEST(HAInterfaceListGet, AnUnreadableFieldStaysEmptyAndTheEntryCounts)
{
	// Index 2 has only a name and its bond only an address; each missing field is logged and left
	// empty, yet both entries count.
	WriteConf("ha_if_enabled2=\"true\"\nha_if2=\"eth2\"\nha_bond_if_enabled2=\"true\"\nha_bond_ip2=\"10.1.0.2\"\n");
	HAInterface list[HA_INTERFACE_COUNT];
	harness::LogCapture log("/dev/log");
	ASSERT_EQ(HAInterfaceListGet(list, HA_INTERFACE_COUNT), 2);
	EXPECT_STREQ(list[0].name, "eth2");
	EXPECT_STREQ(list[0].ip, "");
	EXPECT_STREQ(list[1].name, "");
	EXPECT_STREQ(list[1].ip, "10.1.0.2");
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get ip from conf. 2."));
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get if from conf. 2."));
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get if from conf. 0."));
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get bond if from conf. 0."));
}

TEST(HAEnvSet, PackageDirectoriesFirstLocalBinLastNoEmptyElement)
{
	// The two package directories the call puts in front, each followed by a colon.
	const std::string pkg = "/var/packages/Pairguard/target/usr/bin:/var/packages/Pairguard/target/sbin:";
	struct {
		const char *name;
		const char *path; // nullptr: unset
		std::string want;
	} cases[] = {
		{"only /bin", "/bin", pkg + "/bin:/usr/local/bin"},
		{"unset", nullptr, pkg + "/usr/local/bin"},
		{"empty", "", pkg + "/usr/local/bin"},
		{"complete", "/x:/var/packages/Pairguard/target/sbin:/var/packages/Pairguard/target/usr/bin:/usr/local/bin",
		 "/x:/var/packages/Pairguard/target/sbin:/var/packages/Pairguard/target/usr/bin:/usr/local/bin"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.path)
			setenv("PATH", c.path, 1);
		else
			unsetenv("PATH");
		// OCF_ROOT is cleared so that each case shows the call setting it.
		unsetenv("OCF_ROOT");
		// Each case runs twice: the second call must not add the directories again.
		for (int round = 0; round < 2; ++round) {
			ASSERT_EQ(HAEnvSet(), 0);
			const char *path = getenv("PATH");
			EXPECT_EQ(std::string(path ? path : "(unset)"), c.want) << "round " << round;
			const char *ocf = getenv("OCF_ROOT");
			EXPECT_STREQ(ocf ? ocf : "(unset)", "/var/packages/Pairguard/target/lib/ocf/");
		}
	}
}

TEST(HAEnvSet, PathTooLongIsLeftAlone)
{
	// One slash plus 4095 characters makes PATH too long for the call to extend; PATH is kept as
	// it was and OCF_ROOT is not set.
	const std::string path = "/" + std::string(4095, 'p');
	setenv("PATH", path.c_str(), 1);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HAEnvSet(), -1);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to do HASnprintf"));
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get env of PATH"));
	EXPECT_EQ(getenv("PATH"), path);
	EXPECT_EQ(getenv("OCF_ROOT"), nullptr);
}

TEST(HASyncLogPathGet, SideByNodeTypePrefixByKind)
{
	ha_crm_test::ClusterEnv env;
	// kind picks the log prefix (0 quorha, 1 quorlogset) and len is the buffer size passed in.
	struct {
		const char *own;
		HANodeType node;
		int kind;
		int len;
		const char *path; // nullptr: fails
		const char *level;
		const char *message;
	} cases[] = {
		{"nodeA", 3, 0, 64, "/var/lib/ha/sync/quorha_left.log", nullptr, nullptr},
		{"nodeB", 1, 1, 64, "/var/lib/ha/sync/quorlogset_right.log", nullptr, nullptr},
		{"nodeA", 1, 0, 64, "/var/lib/ha/sync/quorha_left.log", nullptr, nullptr},
		{"nodeA", 2, 1, 64, "/var/lib/ha/sync/quorlogset_right.log", nullptr, nullptr},
		{"nodeB", 2, 0, 64, "/var/lib/ha/sync/quorha_left.log", nullptr, nullptr},
		{"nodeC", 4, 0, 64, "/var/lib/ha/sync/quorha_right.log", nullptr, nullptr},
		{"nodeA", 3, 0, 32, nullptr, nullptr, nullptr}, // does not fit
		{"nodeA", 3, 2, 64, nullptr, "ERROR", "Failed to get log prefix"},
		{"nodeC", 1, 2, 64, nullptr, "ERROR", "Failed to get log prefix"}, // kind before side
		{"nodeA", 5, 0, 64, nullptr, "ERROR", "Unknown node type: 5"},
		{"nodeC", 1, 0, 64, nullptr, "ERROR", "Unknown node type: 0"},
		{"nodeC", 2, 1, 64, nullptr, "ERROR", "Unknown node type: 0"},
		{"nodeA", 0, 0, 64, nullptr, "WARN", "Unknown node type"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.own) + " " + std::to_string(c.node) + " " + std::to_string(c.kind));
		SetOwnHostname(c.own);
		// buf starts zeroed so a failed call leaves nothing to compare.
		char buf[64] = {};
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HASyncLogPathGet(c.node, c.kind, buf, c.len), c.path ? 0 : -1);
		if (c.path) {
			EXPECT_STREQ(buf, c.path);
		}
		if (c.message) {
			EXPECT_TRUE(HasHaLine(log, c.level, c.message));
		}
	}
	// With the daemons stopped the call fails and warns that HA is not running.
	env.StopDaemons();
	harness::LogCapture log("/dev/log");
	char buf[64];
	EXPECT_EQ(HASyncLogPathGet(3, 0, buf, sizeof(buf)), -1);
	EXPECT_TRUE(HasHaLine(log, "WARN", "HA is not running"));
}

} // namespace
