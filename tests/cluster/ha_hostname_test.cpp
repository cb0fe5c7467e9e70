// This node's host names and the kind and index of interface names.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../lib/cluster/ha_internal.h"
#include "files.h"
#include "ha_test_util.h"
#include "log_capture.h"
#include "sandbox.h"
#include "qlibc/error.h"
#include "qlibc/lock.h"
#include "quorha/ha_host.h"

namespace {

using hatest::Plant;

const char kTmpName[] = "/tmp/.ha.hostname.original";
const char kSavedName[] = "/var/lib/ha/ha.hostname.original";

// Each test starts with the live host name set to "live.example.com", so any case that falls back
// to the live name reads "live", the part before the first dot.
class HAHost : public testing::Test {
protected:
	void SetUp() override
	{
		// These cases change the host name: never outside a sandbox.
		ASSERT_TRUE(harness::InsideSandbox());
		// The utility library's host lock lives here.
		std::filesystem::create_directories(QLIBC_FILE_LOCK_DIR);
		SetLive("live.example.com");
	}
	// ASSERT_EQ inside this helper returns only from the helper, so a failed sethostname is
	// reported but the calling test keeps running.
	static void SetLive(const std::string &name) { ASSERT_EQ(sethostname(name.data(), name.size()), 0); }
};

TEST_F(HAHost, LiveNameUpToTheDot)
{
	// The result is the live name up to its first dot. A name that starts with a dot, or an empty
	// name, gives 0 and an empty buffer; 63 characters still fit.
	struct {
		std::string live;
		int result;
		std::string name;
	} cases[] = {
		{"node1.example.com", 1, "node1"},
		{"node1", 1, "node1"},
		{".hidden", 0, ""},
		{"", 0, ""},
		{std::string(63, 'n'), 1, std::string(63, 'n')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.live);
		SetLive(c.live);
		char buf[HA_HOSTNAME_LEN];
		// Filling the buffer with 'x' first exposes a missing terminator, and strnlen below keeps
		// the read inside the buffer.
		memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(HANetLnxGetHostname(buf), c.result);
		EXPECT_EQ(std::string(buf, strnlen(buf, sizeof(buf))), c.name);
	}
}

TEST_F(HAHost, LiveNameErrors)
{
	// Clearing the error first means the next check sees only what this call set.
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	EXPECT_EQ(HANetLnxGetHostname(nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	// A name that fills the whole buffer leaves no room for its end.
	SetLive(std::string(64, 'n'));
	// After the 64-character name is refused, a later call on the same buffer still succeeds.
	char buf[HA_HOSTNAME_LEN] = {};
	EXPECT_EQ(HANetLnxGetHostname(buf), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_SYSCALL);
	// The host lock is released on that way out too.
	SetLive("again");
	// This only succeeds if the failed call above released the host lock.
	EXPECT_EQ(HANetLnxGetHostname(buf), 1);
	EXPECT_STREQ(buf, "again");
}

TEST_F(HAHost, LiveNameWaitsForTheHostLock)
{
	// The holder takes the host lock exclusively. While it is held, the name lookup gives up with
	// QLIBC_ERR_LOCK instead of returning the name.
	hatest::LockHolder holder([] { return QLIBCFileLock(QLIBC_FILE_LOCK_HOST | QLIBC_FILE_LOCK_EXCLUSIVE, 0) == 0; });
	ASSERT_TRUE(holder.Held());
	char buf[HA_HOSTNAME_LEN] = {};
	EXPECT_EQ(HANetLnxGetHostname(buf), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_LOCK);
	// Once the holder lets go, the same call returns 1.
	holder.Release();
	EXPECT_EQ(HANetLnxGetHostname(buf), 1);
}

TEST_F(HAHost, OwnNameFromTheSavedFiles)
{
	// The temporary file wins when it passes the checks, even if it is empty; then the live name
	// is used and the saved file is not read. A refused temporary file (writable by group or
	// others, a link, a fifo, a second hard link, another owner) falls through to the saved file.
	// An empty saved file also gives the live name. Longer names are cut to 63 characters.
	struct {
		const char *name;
		Plant tmp;
		const char *tmpText;
		const char *saved; // nullptr: no file
		int result;
		std::string own;
	} cases[] = {
		{"neither file", Plant::Absent, "", nullptr, 1, "live"},
		{"tmp file first", Plant::Trusted, "alpha", "beta", 1, "alpha"},
		{"tmp file empty: live name, not the second file", Plant::Trusted, "", "beta", 1, "live"},
		{"only the saved file", Plant::Absent, "", "beta", 1, "beta"},
		{"saved file empty", Plant::Absent, "", "", 1, "live"},
		{"tmp file world-writable", Plant::WorldWritable, "evil", "beta", 1, "beta"},
		{"tmp file group-writable", Plant::GroupWritable, "evil", "beta", 1, "beta"},
		{"tmp file a link", Plant::Link, "evil", "beta", 1, "beta"},
		{"tmp file of another owner", Plant::OtherOwner, "evil", nullptr, 1, "live"},
		{"tmp file a fifo", Plant::Fifo, "", "beta", 1, "beta"},
		{"tmp file with a second name", Plant::SecondName, "evil", "beta", 1, "beta"},
		{"long name cut to 63", Plant::Trusted, "0123456789012345678901234567890123456789012345678901234567890123456789",
		 nullptr, 1, "012345678901234567890123456789012345678901234567890123456789012"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		hatest::PlantAt(kTmpName, c.tmp, c.tmpText);
		// The saved file is removed for every case so one case's file cannot leak into the next.
		unlink(kSavedName);
		if (c.saved)
			harness::WriteText(kSavedName, c.saved);
		char buf[HA_HOSTNAME_LEN] = {};
		EXPECT_EQ(HAOriginalHostnameGet(buf), c.result);
		EXPECT_EQ(std::string(buf), c.own);
		// The string form must agree with the buffer form in every case.
		EXPECT_EQ(HAOriginalHostnameString(), c.own);
	}
}

TEST_F(HAHost, OwnNameErrors)
{
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HAOriginalHostnameGet(nullptr), -1);
	EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "Bad parameter."));
	// No saved name and an empty live one.
	SetLive("");
	// "stale" shows that a failed lookup empties the buffer instead of leaving old text.
	char buf[HA_HOSTNAME_LEN] = "stale";
	EXPECT_EQ(HAOriginalHostnameGet(buf), 0);
	EXPECT_STREQ(buf, "");
	EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "Failed to get hostname.[0x", true));
	log.Clear();
	EXPECT_EQ(HAOriginalHostnameString(), "");
	EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "Failed to get hostname."));
}

// The cases show the kinds: 0 eth, 1 bond, 2 ovs_eth, 3 ovs_bond, 4 unknown. At most two digits
// are read ("eth123" gives 12), non-digits before them are skipped ("ethx1" gives 1), and reading
// stops at the first non-digit after them ("bond0.5" gives 0). "ovs_eth" sets the kind but has no
// index, so it returns -1.
TEST(HAIfKind, KindAndIndex)
{
	struct {
		const char *ifname;
		int result, kind, index;
	} cases[] = {
		{"eth0", 0, 0, 0},      {"ntb_eth2", 0, 0, 2},   {"bond10", 0, 1, 10}, {"ovs_eth1", 0, 2, 1},
		{"ovs_bond3", 0, 3, 3}, {"eth123", 0, 0, 12},    {"ethx1", 0, 0, 1},   {"bond0.5", 0, 1, 0},
		{"ovs_eth", -1, 2, -7}, {"wlan0", -1, 4, -7},    {"", -1, 4, -7},      {"ntb_bond0", -1, 4, -7},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ifname);
		// The -7 sentinels show which slots a failing call leaves untouched.
		int result[2] = {-7, -7};
		EXPECT_EQ(HAIfKindIndexGet(c.ifname, result), c.result);
		EXPECT_EQ(result[0], c.kind);
		EXPECT_EQ(result[1], c.index);
		EXPECT_EQ(HAIfKindGet(c.ifname), c.kind);
	}
}

TEST(HAIfKind, Errors)
{
	harness::LogCapture log("/dev/log");
	int result[2];
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	EXPECT_EQ(HAIfKindIndexGet("wlan0", result), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_INTERFACE);
	EXPECT_EQ(HAIfKindIndexGet(nullptr, result), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	EXPECT_EQ(HAIfKindGet(nullptr), HA_IF_KIND_UNKNOWN);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	// Unknown or null names set only the library error; only the missing index below writes an HA
	// log line.
	EXPECT_TRUE(hatest::HALines(log).empty());
	EXPECT_EQ(HAIfKindIndexGet("ovs_eth", result), -1);
	EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "Failed to get index from ovs_eth"));
}

} // namespace
