// Writing single keys: ha.conf and the cache kept in step.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "ha_conf_fixture.h"
#include "log_capture.h"
#include "quorha/ha_conf.h"

// Uses the same sandbox as the record tests.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
}

namespace {

using namespace ha_test;
namespace fs = std::filesystem;

// Uses lstat, so a symlink at the path reports the link's own bits rather than its target's.
mode_t Mode(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(HAConfSet, LocalHostGoesToThisNodesKey)
{
	struct {
		const char *own;
		const char *conf;
	} cases[] = {
		{"nodeA", "host0=\"x\"\nhost1=nodeB\n"},
		{"nodeB", "host0=nodeA\nhost1=\"x\"\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.own);
		// Each case starts with no cache and the same ha.conf.
		remove(kCache.c_str());
		WriteConf("host0=nodeA\nhost1=nodeB\n");
		// The node's own host name decides whether HA_CONF_LOCAL_HOST writes host0 or host1.
		SetOwnHostname(c.own);
		EXPECT_EQ(HAConfSet(HA_CONF_LOCAL_HOST, 0, "x"), 0);
		// Only the chosen line is rewritten, quoted; the other line stays unquoted as written.
		EXPECT_EQ(harness::ReadText(kConf), c.conf);
		// The direction itself cached host0 on the way.
		const std::string line = c.own == std::string("nodeA") ? "host0=\"x\"\n" : "host0=\"nodeA\"\nhost1=\"x\"\n";
		// For nodeB, the cache holds host0 as read while choosing the key, then host1="x". For
		// nodeA, that host0 entry is overwritten with x.
		EXPECT_EQ(harness::ReadText(kCache), line);
	}
}

TEST(HAConfSet, CacheFollowsSoTheNextReadSeesTheNewValue)
{
	WriteConf("ha_model=M1\nha_if2=eth2\n");
	char buf[64];
	// This read creates the cache before the writes.
	ASSERT_EQ(HAConfGet(HA_CONF_HA_MODEL, 0, buf, sizeof(buf)), 0);
	// With umask 0, the 0644 cache mode expected below cannot come from 0666 less a umask.
	umask(0);
	EXPECT_EQ(HAConfSet(HA_CONF_HA_MODEL, 0, "M2"), 0);
	EXPECT_EQ(HAConfSet(HA_CONF_HA_IF, 2, "bond2"), 0);
	EXPECT_EQ(harness::ReadText(kConf), "ha_model=\"M2\"\nha_if2=\"bond2\"\n");
	// The cache receives the same quoted lines, in the same order, as ha.conf.
	EXPECT_EQ(harness::ReadText(kCache), "ha_model=\"M2\"\nha_if2=\"bond2\"\n");
	EXPECT_EQ(Mode(kCache), 0644u);
	ASSERT_EQ(HAConfGet(HA_CONF_HA_MODEL, 0, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "M2");
}

TEST(HAConfSet, CacheCreatedReadableByAllWhateverTheUmask)
{
	// A create that applied umask 0077 to 0644 would give 0600, so 0644 in every pass shows the
	// mode is set regardless of the umask.
	for (mode_t mask : {0000, 0022, 0077}) {
		SCOPED_TRACE(mask);
		remove(kCache.c_str());
		// With an empty ha.conf, the key is appended.
		WriteConf("");
		umask(mask);
		EXPECT_EQ(HAConfSet(HA_CONF_HA_UNIQUE, 0, "u"), 0);
		EXPECT_EQ(Mode(kCache), 0644u);
		EXPECT_EQ(harness::ReadText(kCache), "ha_unique=\"u\"\n");
	}
}

TEST(HAConfSet, CorosyncKeyStaysOutOfTheCache)
{
	WriteConf("");
	// The corosync key reaches ha.conf only, and no cache file is created for it.
	EXPECT_EQ(HAConfSet(HA_CONF_COROSYNC_KEY, 0, "secret"), 0);
	EXPECT_EQ(harness::ReadText(kConf), "corosync_key=\"secret\"\n");
	EXPECT_FALSE(fs::exists(kCache));
}

TEST(HAConfSet, UntrustedCacheIsReplaced)
{
	WriteConf("");
	// A cache with foreign values and mode 0666 exists before the write.
	harness::WriteText(kCache, "ha_model=planted\nha_unique=planted\n", 0666);
	EXPECT_EQ(HAConfSet(HA_CONF_HA_MODEL, 0, "M1"), 0);
	// Only the new key remains; the earlier values in the cache are dropped.
	EXPECT_EQ(harness::ReadText(kCache), "ha_model=\"M1\"\n");
	EXPECT_EQ(Mode(kCache), 0644u);
}

TEST(HAConfSet, FailuresAndTheirLogLines)
{
	// Each case names its set-up, the call's arguments, the exact ERROR lines expected, and
	// ha.conf afterwards. Note that index 12 is refused here, while HAConfHashKeySet accepted 20.
	struct {
		const char *name;
		void (*prepare)();
		HAConfType type;
		int index;
		const char *value;
		std::vector<std::string> errors;
		const char *confAfter; // nullptr: no ha.conf
	} cases[] = {
		{"null value", [] { WriteConf(""); }, HA_CONF_HA_MODEL, 0, nullptr, {"Invalid argument"}, ""},
		{"type 49", [] { WriteConf(""); }, 49, 0, "v",
		 {"Invalid argument", "Failed to map conf type 49 to real conf type"}, ""},
		{"index 12", [] { WriteConf(""); }, HA_CONF_MAC0, 12, "v",
		 {"Invalid argument", "Failed to get the key of conf type 39, idx 12"}, ""},
		{"no configuration directory", [] { fs::remove_all(fs::path(kConf).parent_path()); },
		 HA_CONF_HA_MODEL, 0, "v", {"Failed to set key: ha_model"}, nullptr},
		// A value may not add lines of its own.
		{"line break in the value", [] { WriteConf(""); }, HA_CONF_HA_MODEL, 0, "v\nhost0=evil",
		 {"Failed to set key: ha_model"}, ""},
		{"cache is a directory",
		 [] {
			 WriteConf("");
			 // The cache path is now a directory, so writing the cache fails after ha.conf has
			 // already been written, as confAfter shows.
			 fs::create_directories(kCache);
		 },
		 HA_CONF_HA_BOND_IP, 4, "10.0.0.4", {"Failed to set key: ha_bond_ip"}, "ha_bond_ip4=\"10.0.0.4\"\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		c.prepare();
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAConfSet(c.type, c.index, c.value), -1);
		for (const auto &e : c.errors)
			EXPECT_TRUE(HasHaLine(log, "ERROR", e));
		// Exactly the listed lines are logged, and no others.
		EXPECT_EQ(HaLines(log).size(), c.errors.size());
		if (c.confAfter) {
			EXPECT_EQ(harness::ReadText(kConf), c.confAfter);
		} else {
			EXPECT_FALSE(fs::exists(kConf));
		}
		// remove_all also clears a directory left at the cache path.
		fs::remove_all(kCache);
	}
}

} // namespace
