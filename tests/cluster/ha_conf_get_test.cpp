// Key names, virtual types and single-key reads of the cluster configuration,
// with the cache in /tmp.
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "ha_conf_fixture.h"
#include "log_capture.h"
#include "quorha/ha_conf.h"

// Only ha.conf's directory is made writable; these tests start no cluster tools.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
}

namespace {

using namespace ha_test;
namespace fs = std::filesystem;

// The wide buffer lets a test pass a smaller len than its size. "(failed)" marks a nonzero return
// and differs from every value the configurations here hold.
std::string Get(HAConfType type, int index = 0, int len = 256)
{
	char buf[1100] = {};
	if (HAConfGet(type, index, buf, len) != 0)
		return "(failed)";
	return buf;
}

TEST(HAConfKeyNameGet, PlainIndexedAndInvalid)
{
	struct {
		HAConfType type;
		unsigned index;
		// Plain types ignore the index, so 29 with 7 gives lan_num. Indexed types append it: 30
		// with 3 gives ha_if3, and 38 with 5 gives ha_mac_5. Index 12 and the unsigned -1 are
		// refused, so indexes stop at 11. Success returns 1; a refusal returns 0 and logs Invalid
		// argument.
		const char *key; // nullptr: refused
	} cases[] = {
		{0, 0, "drbd_if"},
		{12, 0, "corosync_key"},
		{29, 7, "lan_num"}, // the index counts only for indexed types
		{30, 3, "ha_if3"},
		{37, 0, "ha_bond_if_enabled0"},
		{38, 5, "ha_mac_5"},
		{40, 11, "mac1_11"},
		{30, 12, nullptr},
		{30, static_cast<unsigned>(-1), nullptr},
		{41, 0, nullptr}, // virtual types have no key of their own
		{-1, 0, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.index));
		harness::LogCapture log("/dev/log");
		char key[HA_CONF_KEY_MAX] = {};
		int r = HAConfKeyNameGet(c.type, c.index, key);
		if (c.key) {
			EXPECT_EQ(r, 1);
			EXPECT_STREQ(key, c.key);
			EXPECT_TRUE(HaLines(log).empty());
		} else {
			EXPECT_EQ(r, 0);
			EXPECT_TRUE(HasHaLine(log, "ERROR", "Invalid argument"));
		}
	}
}

// Every key holds its own name as its value, so a read shows which key it took.
void WriteSelfNamedConf()
{
	// host0 and host1 are real names so the direction can be found; every other key's value is its
	// own name.
	std::string text = "host0=nodeA\nhost1=nodeB\n";
	for (const char *k : {"drbd_ip0", "drbd_ip1", "ip0", "ip1", "mac0_3", "mac1_3"})
		text += std::string(k) + "=" + k + "\n";
	WriteConf(text);
}

TEST(HAConfGet, VirtualTypesFollowTheHostDirection)
{
	struct {
		const char *own;
		int direction;
	} nodes[] = {{"nodeA", 0}, {"nodeB", 1}, {"elsewhere", 1}};
	struct {
		HAConfType type;
		const char *onHost0;
		const char *onHost1;
	} types[] = {
		{41, "drbd_ip0", "drbd_ip1"}, {42, "drbd_ip1", "drbd_ip0"}, {43, "nodeA", "nodeB"},
		{44, "nodeB", "nodeA"},       {45, "ip0", "ip1"},           {46, "ip1", "ip0"},
		{47, "mac0_3", "mac1_3"},     {48, "mac1_3", "mac0_3"},
	};
	WriteSelfNamedConf();
	for (const auto &n : nodes) {
		SetOwnHostname(n.own);
		EXPECT_EQ(HAConfHostDirectionGet(), n.direction) << n.own;
		for (const auto &t : types) {
			SCOPED_TRACE(std::string(n.own) + " type " + std::to_string(t.type));
			EXPECT_EQ(Get(t.type, 3), n.direction == 0 ? t.onHost0 : t.onHost1);
			HAConfType real = -1;
			EXPECT_EQ(HAConfTypeMap(static_cast<unsigned>(t.type), &real), 1);
		}
	}
}

TEST(HAConfGet, FirstReadFillsTheCacheWhichThenAnswers)
{
	WriteConf("ha_model=\"M1\"\nha_unique=U1\n");
	// A umask of 077 would give a new file mode 0600, so finding 0644 shows the cache's mode is
	// set explicitly. The cache holds only the keys read so far, each value quoted.
	umask(077);
	EXPECT_EQ(Get(HA_CONF_HA_MODEL), "M1");
	struct stat st;
	ASSERT_EQ(lstat(kCache.c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(harness::ReadText(kCache), "ha_model=\"M1\"\n");

	// A change to ha.conf alone goes unseen while the cache holds the key.
	WriteConf("ha_model=M2\nha_unique=U2\n");
	// The cached M1 outlives the change, while ha_unique, never cached, is read from ha.conf and
	// then appended to the cache.
	EXPECT_EQ(Get(HA_CONF_HA_MODEL), "M1");
	EXPECT_EQ(Get(HA_CONF_HA_UNIQUE), "U2");
	EXPECT_EQ(harness::ReadText(kCache), "ha_model=\"M1\"\nha_unique=\"U2\"\n");
	lstat(kCache.c_str(), &st);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The cache holds each value in the quoted line form, so the readers' trimming
// gives back what they gave from ha.conf: a second read, from the cache, sees
// the first one's value.
TEST(HAConfGet, CachedValueReadsAsTheConfiguredOne)
{
	struct {
		const char *line; // the value as ha.conf holds it
		const char *value;
	} cases[] = {
		{"M1", "M1"},
		{"\"M1\"", "M1"},
		{"\"  M 1  \"", "  M 1  "},
		{"\" M1\"", " M1"},
		{"\"\"M1\"\"", "\"M1\""},
		{"\"M1\"\"", "M1\""},
		{"\"\"M1\"", "\"M1"},
		{"\"\"", ""},
		{"\"\t\"", "\t"},
	};
	// The first read comes from ha.conf after the cache is removed, and the second from the cache
	// it filled. For example, ""M1"" loses only its outer pair of quotes and reads as "M1" both
	// times. Writing the value with HAConfSet must also round-trip.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		remove(kCache.c_str());
		WriteConf(std::string("ha_model=") + c.line + "\n");
		EXPECT_EQ(Get(HA_CONF_HA_MODEL), c.value);
		ASSERT_TRUE(fs::exists(kCache));
		EXPECT_EQ(Get(HA_CONF_HA_MODEL), c.value);
		// And again after a write of that very value.
		remove(kCache.c_str());
		ASSERT_EQ(HAConfSet(HA_CONF_HA_MODEL, 0, c.value), 0);
		EXPECT_EQ(Get(HA_CONF_HA_MODEL), c.value);
	}
}

TEST(HAConfGet, CorosyncKeyNeverTouchesTheCache)
{
	// corosync_key is read from ha.conf alone: no cache is created, and a planted cache line is
	// neither believed nor changed.
	WriteConf("corosync_key=secret\n");
	EXPECT_EQ(Get(HA_CONF_COROSYNC_KEY), "secret");
	EXPECT_FALSE(fs::exists(kCache));
	harness::WriteText(kCache, "corosync_key=planted\n");
	EXPECT_EQ(Get(HA_CONF_COROSYNC_KEY), "secret");
	EXPECT_EQ(harness::ReadText(kCache), "corosync_key=planted\n");
}

// A cache that root alone could not have written is not believed: it goes and
// is built afresh from ha.conf.
TEST(HAConfGet, UntrustedCacheIsRemovedAndRebuilt)
{
	const std::string target = "/etc/elsewhere.conf";
	struct {
		const char *name;
		void (*plant)(const std::string &cache, const std::string &target);
	} cases[] = {
		{"dangling link",
		 [](const std::string &cache, const std::string &target) { symlink(target.c_str(), cache.c_str()); }},
		{"link to a root file",
		 [](const std::string &cache, const std::string &target) {
			 harness::WriteText(target, "ha_model=planted\n");
			 symlink(target.c_str(), cache.c_str());
		 }},
		{"others may write", [](const std::string &cache,
					const std::string &) { harness::WriteText(cache, "ha_model=planted\n", 0666); }},
		// Root's own group may write; another group may not.
		{"another group may write",
		 [](const std::string &cache, const std::string &) {
			 harness::WriteText(cache, "ha_model=planted\n", 0664);
			 chown(cache.c_str(), 0, 1000);
		 }},
		{"owned by a user",
		 [](const std::string &cache, const std::string &) {
			 harness::WriteText(cache, "ha_model=planted\n");
			 chown(cache.c_str(), 1000, 1000);
		 }},
		{"fifo", [](const std::string &cache, const std::string &) { mkfifo(cache.c_str(), 0644); }},
	};
	WriteConf("ha_model=M1\n");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		remove(kCache.c_str());
		// After each planted cache, the read returns the ha.conf value. It leaves a root-owned
		// regular 0644 file holding only that value, with no log line. A linked target keeps its
		// planted text.
		c.plant(kCache, target);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(Get(HA_CONF_HA_MODEL), "M1");
		struct stat st;
		ASSERT_EQ(lstat(kCache.c_str(), &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(st.st_mode & 07777, 0644u);
		EXPECT_EQ(harness::ReadText(kCache), "ha_model=\"M1\"\n");
		EXPECT_TRUE(HaLines(log).empty());
		// Nothing is written through a link.
		if (fs::exists(target)) {
			EXPECT_EQ(harness::ReadText(target), "ha_model=planted\n");
		}
	}
	// Only the second case creates the target, and it is still there after the later cases.
	EXPECT_TRUE(fs::exists(target));
}

TEST(HAConfGet, CacheThatCannotBeWrittenIsLoggedAndTheValueStillReturned)
{
	WriteConf("ha_model=M1\n");
	// A directory in the cache's place cannot be written. The read still returns the ha.conf
	// value, logs the failure, and leaves the directory alone.
	fs::create_directories(kCache);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(Get(HA_CONF_HA_MODEL), "M1");
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to set key"));
	EXPECT_TRUE(fs::is_directory(kCache));
}

TEST(HAConfGet, ValuesEmptyAbsentAndCut)
{
	WriteConf("ha_hostname=\nha_gateway=\"\"\nha_model=abcdefgh\n");
	harness::LogCapture log("/dev/log");
	// An empty value is a value, bare or quoted.
	EXPECT_EQ(Get(HA_CONF_HA_HOSTNAME), "");
	EXPECT_EQ(Get(HA_CONF_HA_GATEWAY), "");
	EXPECT_EQ(Get(HA_CONF_BEGIN_TIME), "(failed)");
	// len 5 leaves room for four characters plus the terminator, so "abcdefgh" reads as "abcd".
	// Neither the cut nor the absent begin time logs a line.
	EXPECT_EQ(Get(HA_CONF_HA_MODEL, 0, 5), "abcd");
	EXPECT_TRUE(HaLines(log).empty());
}

TEST(HAConfGet, CustomSerialWithLen31IsCopiedRaw)
{
	const std::string sn31(31, 'C');
	WriteConf("ha_sn_custom=" + sn31 + "\nha_sn=" + sn31 + "\n");
	char buf[40];
	memset(buf, 'X', sizeof(buf));
	// With len 31, the 31-character custom serial is copied without a terminator, and the byte
	// after it stays 'X'. With len 32 it comes back terminated.
	EXPECT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, buf, 31), 0);
	EXPECT_EQ(std::string(buf, 32), sn31 + "X");

	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, buf, 32), 0);
	EXPECT_STREQ(buf, sn31.c_str());

	// The plain serial is cut and terminated as every other value.
	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(HAConfGet(HA_CONF_HA_SN, 0, buf, 31), 0);
	EXPECT_EQ(std::string(buf), sn31.substr(0, 30));
}

TEST(HAConfGet, RefusalsAndTheirLogLines)
{
	WriteConf("ha_if3=eth3\n");
	// Each refusal returns -1 and logs exactly the listed lines, no more. Virtual type 44 without
	// host0 logs a chain of four failures, from the host read up to the type map.
	struct {
		const char *name;
		HAConfType type;
		int index;
		bool nullBuf;
		int len;
		std::vector<std::string> errors;
	} cases[] = {
		{"null buffer", 0, 0, true, 10, {"Invalid argument"}},
		{"zero length", 0, 0, false, 0, {"Invalid argument"}},
		{"type 49", 49, 0, false, 10, {"Invalid argument", "Failed to map conf type 49 to real conf type"}},
		{"type -1", -1, 0, false, 10, {"Invalid argument", "Failed to map conf type -1 to real conf type"}},
		{"index 12", 30, 12, false, 10, {"Invalid argument", "Failed to get the key of conf type 30, idx 12"}},
		{"virtual without host0", 44, 0, false, 10,
		 {"Failed to get conf host0", "Failed to get host direction",
		  "Failed to map virtual conf type 44 to real conf type", "Failed to map conf type 44 to real conf type"}},
	};
	// With the own name set, the virtual case fails only because host0 is absent from ha.conf.
	SetOwnHostname("nodeA");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::LogCapture log("/dev/log");
		char buf[16] = {};
		EXPECT_EQ(HAConfGet(c.type, c.index, c.nullBuf ? nullptr : buf, c.len), -1);
		for (const auto &e : c.errors)
			EXPECT_TRUE(HasHaLine(log, "ERROR", e));
		EXPECT_EQ(HaLines(log).size(), c.errors.size());
	}
	// After all the refusals, a valid indexed read of ha_if3 still succeeds.
	EXPECT_EQ(Get(HA_CONF_HA_IF, 3), "eth3");
}

TEST(HAConfFileKeyRead, LongValuesAndMissingFiles)
{
	// A value of 1023 characters fits HA_CONF_VALUE_MAX with its terminator; 1024 characters does
	// not.
	harness::WriteText("/etc/k.conf", "a=" + std::string(1023, 'v') + "\nb=" + std::string(1024, 'v') + "\n");
	harness::LogCapture log("/dev/log");
	char value[HA_CONF_VALUE_MAX];
	EXPECT_EQ(HAConfFileKeyRead("/etc/k.conf", "a", value), 1);
	EXPECT_EQ(std::string(value), std::string(1023, 'v'));
	EXPECT_TRUE(HaLines(log).empty());

	EXPECT_EQ(HAConfFileKeyRead("/etc/k.conf", "b", value), 0);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "No buffer space available"));
	log.Clear();

	// A missing file or a missing key returns 0 without a log line. Only the null path is logged,
	// as an invalid argument.
	EXPECT_EQ(HAConfFileKeyRead("/etc/missing.conf", "a", value), 0);
	EXPECT_EQ(HAConfFileKeyRead("/etc/k.conf", "c", value), 0);
	EXPECT_TRUE(HaLines(log).empty());
	EXPECT_EQ(HAConfFileKeyRead(nullptr, "a", value), 0);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Invalid argument"));
}

} // namespace
