// The configuration as one record: load, save, reset and the batch writer.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "ha_conf_fixture.h"
#include "log_capture.h"
#include "qlibc/szhash.h"
#include "quorha/ha_conf.h"

// Every test in this file runs in the sandbox that ConfSandbox prepares; the string argument is
// not used.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
}

namespace {

using namespace ha_test;
namespace fs = std::filesystem;

// This is the parent directory of ha.conf. The reset test lists it to see that no scratch file is
// left behind, and FreezeConfDir makes it read-only.
const std::string kConfDir = fs::path(HA_CONF_PATH).parent_path();

// Each key's field in the record, by the struct's own member names.
struct Field {
	// The key text exactly as ha.conf spells it; the macros below take it from the member's own
	// name by stringizing.
	const char *key;
	// The byte offset of the member inside HAConf, taken from offsetof.
	size_t offset;
	// For a plain field this is the whole char array, so at most size-1 characters fit before the
	// terminator. For an indexed field it is the size of one row, which is also the stride between
	// entries.
	size_t size;
	// When true, the key is expanded into one name per index, from 0 up to HA_CONF_INDEX_COUNT-1.
	bool indexed;
};

// The size covers the whole array, so In with index 0 lands on the field's start.
#define PLAIN(f) {#f, offsetof(HAConf, f), sizeof(HAConf::f), false}
// sizeof(HAConf::f[0]) is one row of the two-dimensional array, so entry i starts at offset + i *
// size.
#define INDEXED(f) {#f, offsetof(HAConf, f), sizeof(HAConf::f[0]), true}
// The table has thirty plain fields and eleven indexed ones. The counts the tests below expect (29
// plain keys missing besides host0, and 132 indexed keys, twelve for each field) hold only while
// this table matches HAConf.
const Field kFields[] = {
	PLAIN(drbd_if), PLAIN(drbd_if_origin), PLAIN(drbd_ip0), PLAIN(drbd_ip1), PLAIN(drbd_netmask),
	PLAIN(drbd_bond_mode_origin), PLAIN(drbd_mtu_origin), PLAIN(host0), PLAIN(host1), PLAIN(ip0), PLAIN(ip1),
	PLAIN(ping_serv_ip), PLAIN(corosync_key), PLAIN(ha_sn), PLAIN(ha_sn_custom), PLAIN(ha_model),
	PLAIN(ha_unique), PLAIN(ha_hostname), PLAIN(ha_if_main), PLAIN(ha_gateway), INDEXED(ha_if), INDEXED(ha_ip),
	INDEXED(ha_netmask), INDEXED(ha_if_enabled), INDEXED(ha_bond_if), INDEXED(ha_bond_ip),
	INDEXED(ha_bond_netmask), INDEXED(ha_bond_if_enabled), INDEXED(ha_mac_), INDEXED(mac0_), INDEXED(mac1_),
	PLAIN(begin_time), PLAIN(is_hybrid), PLAIN(model_group), PLAIN(model0), PLAIN(model1), PLAIN(maxdisks0),
	PLAIN(maxdisks1), PLAIN(sn0), PLAIN(sn1), PLAIN(lan_num),
};
#undef PLAIN
#undef INDEXED

// Every key of the record with its index: "host0", "ha_ip0" ... "mac1_11".
struct Key {
	// The key as it appears in ha.conf: the field name, plus the index for indexed fields, as in
	// "ha_ip3".
	std::string name;
	// Points into the static kFields array, so it outlives every Key built from it.
	const Field *field;
	// Always 0 for plain fields.
	int index;
	// Gives the address of this key's text inside a record as base + offset + size * index. For
	// example, ha_ip3 is offsetof(HAConf, ha_ip) plus three rows. Callers read the result as a C
	// string, so the field must hold a terminator.
	const char *In(const HAConf &c) const
	{
		return reinterpret_cast<const char *>(&c) + field->offset + field->size * index;
	}
};

// Builds the keys in kFields order, with each indexed field expanded in place: "ha_if0", "ha_if1"
// and so on, before the next field.
std::vector<Key> AllKeys()
{
	std::vector<Key> keys;
	for (const auto &f : kFields) {
		// The plain push and the indexed loop exclude each other, because the loop's condition
		// tests f.indexed before every pass.
		if (!f.indexed)
			keys.push_back({f.key, &f, 0});
		for (int i = 0; f.indexed && i < HA_CONF_INDEX_COUNT; ++i)
			keys.push_back({f.key + std::to_string(i), &f, i});
	}
	return keys;
}

// ha.conf in which every key holds its own name.
std::string SelfNamedConf()
{
	// Holds one key="key" line per key, in AllKeys order, with every value quoted.
	std::string text;
	for (const auto &k : AllKeys())
		text += k.name + "=\"" + k.name + "\"\n";
	return text;
}

// Returns the permission and special bits of path, following a symlink. It returns 0 when stat
// fails, and no mode these tests expect is 0.
mode_t Mode(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Counts HA log lines at exactly this level whose text begins with prefix. rfind from position 0
// matches only at the start, and each match adds the bool as 0 or 1.
int Count(harness::LogCapture &log, const std::string &level, const std::string &prefix)
{
	int n = 0;
	for (const auto &l : hatest::HALines(log))
		n += l.level == level && l.text.rfind(prefix, 0) == 0;
	return n;
}

TEST(HAConfLoad, EveryKeyLandsInItsOwnFieldCutToSize)
{
	// Each key holds its own name, so a value that lands in the wrong field shows up as the wrong
	// name.
	WriteConf(SelfNamedConf());
	HAConf conf;
	// The record is zeroed first, so every field stays terminated even where a value fills it up
	// to size-1.
	memset(&conf, 0, sizeof(conf));
	ASSERT_EQ(HAConfLoad(&conf), 0);
	// The expected value is the name cut to size-1 characters. For example, drbd_bond_mode_origin
	// expecting "d" means that field holds two bytes: one character and the terminator.
	for (const auto &k : AllKeys())
		EXPECT_EQ(k.In(conf), k.name.substr(0, k.field->size - 1)) << k.name;
	// Spot checks by the members themselves.
	EXPECT_STREQ(conf.ha_bond_ip[2], "ha_bond_ip2");
	EXPECT_STREQ(conf.mac1_[11], "mac1_11");
	EXPECT_STREQ(conf.drbd_bond_mode_origin, "d");
	EXPECT_STREQ(conf.lan_num, "lan_num");
}

TEST(HAConfLoad, HostAloneFillsOnlyItsFieldAndNamesEveryMissingKey)
{
	// The value is 70 characters against a host0 that keeps 63, so the load must truncate it and
	// still terminate it.
	WriteConf("host0=\"" + std::string(70, 'h') + "\"\n");
	HAConf conf, before;
	// The record is filled with 'x' rather than zero, so any byte the load writes outside host0,
	// even a clearing write, differs from the copy.
	memset(&conf, 'x', sizeof(conf));
	memcpy(&before, &conf, sizeof(conf));
	harness::LogCapture log("/dev/log");
	ASSERT_EQ(HAConfLoad(&conf), 0);
	EXPECT_EQ(std::string(conf.host0), std::string(63, 'h'));
	// [from, to) is host0's span. The two memcmp calls check that every byte before and after it
	// is unchanged, so keys missing from the file leave their fields as they were.
	const size_t from = offsetof(HAConf, host0), to = from + sizeof(conf.host0);
	const auto *a = reinterpret_cast<const unsigned char *>(&conf);
	const auto *b = reinterpret_cast<const unsigned char *>(&before);
	EXPECT_EQ(memcmp(a, b, from), 0);
	EXPECT_EQ(memcmp(a + to, b + to, sizeof(conf) - to), 0);
	// Missing plain keys are logged at DEBUG: 30 plain fields less host0 gives 29.
	EXPECT_EQ(Count(log, "DEBUG", "There is no key:"), 29);
	// Missing indexed keys are logged at ERROR: eleven fields of twelve indexes each gives 132.
	// The load still returns 0 because one key was read.
	EXPECT_EQ(Count(log, "ERROR", "There is no key:"), 132);
	EXPECT_TRUE(HasHaLine(log, "DEBUG", "There is no key:host1"));
	EXPECT_TRUE(HasHaLine(log, "ERROR", "There is no key:mac1_11"));
}

TEST(HAConfLoad, NothingReadIsAFailure)
{
	HAConf conf = {};
	WriteConf("other=1\n");
	// A file holding only an unknown key reads nothing and fails just as a missing file does.
	EXPECT_EQ(HAConfLoad(&conf), -1);
	remove(kConf.c_str());
	harness::LogCapture log("/dev/log");
	// With no file at all, the failure names drbd_if, the first key of the record.
	EXPECT_EQ(HAConfLoad(&conf), -1);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get key:drbd_if"));
	// A null record is refused and logged as an invalid argument.
	EXPECT_EQ(HAConfLoad(nullptr), -1);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Invalid argument"));
}

TEST(HAConfSave, ReplacesKeysInPlaceAndKeepsTheCorosyncKey)
{
	// The comment line, the unknown key "foreign" and the file's corosync_key must all survive the
	// save.
	WriteConf("# cluster\nhost0=\"old\"\ncorosync_key=\"s3cret\"\nforeign=\"kept\"\n");
	// The cache holds a stale host0, and the save must leave it alone.
	harness::WriteText(kCache, "host0=cached\n");
	HAConf conf = {};
	strcpy(conf.host0, "nodeA");
	// This differs from the file's value, so the test can show which one wins.
	strcpy(conf.corosync_key, "other");
	strcpy(conf.ha_ip[3], "10.0.0.3");
	ASSERT_EQ(HAConfSave(&conf), 0);
	auto lines = harness::SplitLines(harness::ReadText(kConf));
	// Checks there are at least five lines before indexing the first four.
	ASSERT_GE(lines.size(), 5u);
	EXPECT_EQ(lines[0], "# cluster");
	// An existing key is rewritten on its own line with the record's value, now quoted.
	EXPECT_EQ(lines[1], "host0=\"nodeA\"");
	// The file's corosync_key is kept; the record's "other" is not written.
	EXPECT_EQ(lines[2], "corosync_key=\"s3cret\"");
	EXPECT_EQ(lines[3], "foreign=\"kept\"");
	// 29 plain keys less host0, and 132 indexed ones, appended.
	EXPECT_EQ(lines.size(), 4u + 28 + 132);
	// An indexed key with a value is appended exactly once.
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "ha_ip3=\"10.0.0.3\""), 1);
	// An empty field is still written, as an empty quoted value.
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "ha_ip4=\"\""), 1);
	// The save does not touch the cache file.
	EXPECT_EQ(harness::ReadText(kCache), "host0=cached\n");
}

TEST(HAConfSave, SaveThenLoadGivesTheSameRecord)
{
	WriteConf(SelfNamedConf());
	HAConf saved = {};
	ASSERT_EQ(HAConfLoad(&saved), 0);
	// The save keeps the file's corosync_key, so the file must hold the value the first load
	// stored, already cut to the field's size. Any other value would make the reloaded record
	// differ.
	WriteConf("corosync_key=\"corosync_\"\n");
	ASSERT_EQ(HAConfSave(&saved), 0);
	HAConf loaded = {};
	ASSERT_EQ(HAConfLoad(&loaded), 0);
	// Both records start zeroed, so the bytes after each terminator match too and the whole struct
	// can be compared.
	EXPECT_EQ(memcmp(&saved, &loaded, sizeof(HAConf)), 0);
}

TEST(HAConfSave, UnterminatedFieldIsReadNoFurtherThanItsSize)
{
	// With an empty file, the save appends every key.
	WriteConf("");
	HAConf conf = {};
	// Fills drbd_if completely, with no terminator.
	memset(conf.drbd_if, 'i', sizeof(conf.drbd_if));
	ASSERT_EQ(HAConfSave(&conf), 0);
	const auto lines = harness::SplitLines(harness::ReadText(kConf));
	// Exactly 16 characters, drbd_if's size, must be written; a read past the array would run on
	// into drbd_if_origin.
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "drbd_if=\"" + std::string(16, 'i') + "\""), 1);
	// The next field still saves as empty, so nothing from drbd_if was taken as part of it.
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "drbd_if_origin=\"\""), 1);
}

TEST(HAConfReset, CopiesThePackageDefaultKeepingOwnerAndMode)
{
	const std::string def = "host0=\"\"\nha_model=\"default\"\n";
	// This is the default file, which the reset should copy byte for byte.
	harness::WriteText(HA_CONF_DEFAULT_PATH, def, 0644);
	WriteConf("host0=\"nodeA\"\nha_model=\"M1\"\nextra=1\n");
	// The owner and mode differ from the default file's, to show that the reset keeps the target's
	// own.
	ASSERT_EQ(chown(kConf.c_str(), 1000, 1000), 0);
	ASSERT_EQ(chmod(kConf.c_str(), 0600), 0);
	harness::WriteText(kCache, "ha_model=M1\n");
	struct stat st;
	ASSERT_EQ(stat(kConf.c_str(), &st), 0);
	// Records the inode before the reset, to compare afterwards.
	const ino_t old = st.st_ino;
	ASSERT_EQ(HAConfReset(), 0);
	// The extra key and the old values are gone; the file now equals the default.
	EXPECT_EQ(harness::ReadText(kConf), def);
	ASSERT_EQ(stat(kConf.c_str(), &st), 0);
	// Replaced by a rename, never rewritten in place under a reader.
	EXPECT_NE(st.st_ino, old);
	EXPECT_EQ(st.st_uid, 1000u);
	EXPECT_EQ(st.st_gid, 1000u);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	// The reset leaves the cache untouched.
	EXPECT_EQ(harness::ReadText(kCache), "ha_model=M1\n");
	// Nothing but ha.conf is left in its directory.
	std::vector<std::string> names;
	// Any temporary file left by the copy would show up in this listing.
	for (const auto &e : fs::directory_iterator(kConfDir))
		names.push_back(e.path().filename());
	EXPECT_EQ(names, std::vector<std::string>{"ha.conf"});
}

TEST(HAConfReset, WithoutDefaultEveryKeyStaysWithAnEmptyValue)
{
	// With no default file, the reset still returns 0.
	remove(HA_CONF_DEFAULT_PATH);
	WriteConf("# head\nhost0=\"nodeA\"\nha_model=M1\nlan_num=\"\"\n");
	ASSERT_EQ(HAConfReset(), 0);
	// Comment lines and every key line stay, with their values emptied; ha_model=M1 comes back
	// quoted.
	EXPECT_EQ(harness::ReadText(kConf), "# head\nhost0=\"\"\nha_model=\"\"\nlan_num=\"\"\n");
}

TEST(HAConfHashKeySet, BuildsTheKeyFromTypeAndIndex)
{
	SzHash *hash = QLIBCSzHashAlloc(1024);
	ASSERT_NE(hash, nullptr);
	struct {
		HAConfType type;
		int index;
		const char *key;
	} cases[] = {
		{HA_CONF_HA_IP, 20, "ha_ip20"}, // no upper bound here
		{HA_CONF_MAC1, 0, "mac1_0"},
		{HA_CONF_HA_MODEL, 7, "ha_model"}, // plain keys ignore the index
		{HA_CONF_HOST0, -1, "host0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		// Each case adds one distinct key, so the table ends with four entries.
		EXPECT_EQ(HAConfHashKeySet(&hash, c.type, "v", c.index), 0);
		const char *v = QLIBCSzHashGetValue(hash, c.key);
		// A missing key is reported as "(absent)" rather than as a null pointer.
		EXPECT_STREQ(v ? v : "(absent)", "v");
	}
	EXPECT_EQ(hash->count, 4);

	harness::LogCapture log("/dev/log");
	// An indexed type refuses a negative index, although it took 20 above.
	EXPECT_EQ(HAConfHashKeySet(&hash, HA_CONF_HA_IP, "v", -1), -1);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Invalid index: -1"));
	SzHash *none = nullptr;
	// The refused calls are, in order: a type with no key of its own, type -1, a null value, a
	// pointer to a null table, and a null pointer.
	EXPECT_EQ(HAConfHashKeySet(&hash, HA_CONF_LOCAL_HOST, "v", 0), -1); // virtual types are refused
	EXPECT_EQ(HAConfHashKeySet(&hash, -1, "v", 0), -1);
	EXPECT_EQ(HAConfHashKeySet(&hash, HA_CONF_HOST0, nullptr, 0), -1);
	EXPECT_EQ(HAConfHashKeySet(&none, HA_CONF_HOST0, "v", 0), -1);
	EXPECT_EQ(HAConfHashKeySet(nullptr, HA_CONF_HOST0, "v", 0), -1);
	// None of the refused calls added a key.
	EXPECT_EQ(hash->count, 4);
	QLIBCSzHashFree(hash);
}

TEST(HAConfHashKeySet, FailedPutNamesTheValueButNeverTheCorosyncKey)
{
	struct {
		HAConfType type;
		const char *value;
		const char *logged;
	} cases[] = {
		{HA_CONF_HOST0, "nodeA", "Failed to set hash, key: host0, value: nodeA"},
		{HA_CONF_COROSYNC_KEY, "s3cret", "Failed to set hash, key: corosync_key, value: ***"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		// One bucket, taken: the table has no slot for another key.
		SzHash *full = QLIBCSzHashAllocator(1, 512);
		ASSERT_NE(full, nullptr);
		// This fills the only bucket, so the put inside HAConfHashKeySet fails.
		ASSERT_GE(QLIBCSzHashSetValue(&full, "other", "x"), 0);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAConfHashKeySet(&full, c.type, c.value, 0), -1);
		// The table is freed before the log is checked, because the capture already holds the
		// lines.
		QLIBCSzHashFree(full);
		// The failure line names the key and the value, with *** in place of the corosync key's
		// value.
		EXPECT_TRUE(HasHaLine(log, "ERROR", c.logged));
		if (c.type == HA_CONF_COROSYNC_KEY) {
			// No logged line may contain the secret value anywhere.
			for (const auto &l : hatest::HALines(log))
				EXPECT_EQ(l.text.find(c.value), std::string::npos) << l.text;
		}
	}
}

TEST(HAConfHashSave, WritesTheBatchAndDropsTheCache)
{
	WriteConf("ha_model=\"M1\"\nhost0=\"nodeA\"\n");
	char buf[64];
	// This read creates the cache, which the next line checks.
	ASSERT_EQ(HAConfGet(HA_CONF_HA_MODEL, 0, buf, sizeof(buf)), 0);
	ASSERT_TRUE(hatest::LExists(kCache));
	SzHash *hash = QLIBCSzHashAlloc(1024);
	ASSERT_NE(hash, nullptr);
	ASSERT_EQ(HAConfHashKeySet(&hash, HA_CONF_HA_MODEL, "M2", 0), 0);
	ASSERT_EQ(HAConfHashKeySet(&hash, HA_CONF_HA_IF_ENABLED, "true", 1), 0);
	EXPECT_EQ(HAConfHashSave(hash), 0);
	QLIBCSzHashFree(hash);
	// ha_model is replaced in place, host0 is untouched, and the new indexed key is appended at
	// the end.
	EXPECT_EQ(harness::ReadText(kConf), "ha_model=\"M2\"\nhost0=\"nodeA\"\nha_if_enabled1=\"true\"\n");
	// The batch save deletes the cache, so later reads go back to ha.conf.
	EXPECT_FALSE(hatest::LExists(kCache));
	// This read rebuilds the cache from the saved file and sees M2.
	ASSERT_EQ(HAConfGet(HA_CONF_HA_MODEL, 0, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "M2");

	// No cache to remove: said, and still a success.
	remove(kCache.c_str());
	hash = QLIBCSzHashAlloc(1024);
	ASSERT_EQ(HAConfHashKeySet(&hash, HA_CONF_HA_MODEL, "M3", 0), 0);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HAConfHashSave(hash), 0);
	QLIBCSzHashFree(hash);
	// A missing cache gives only a WARN line, and the save still returns 0.
	EXPECT_TRUE(HasHaLine(log, "WARN", "Failed to remove /tmp/.ha.conf: No such file or directory"));
	// A null table is refused.
	EXPECT_EQ(HAConfHashSave(nullptr), -1);
}

// The directory of ha.conf read-only: mounted over itself.
void FreezeConfDir()
{
	// Bind-mounts the directory onto itself. A bind mount only becomes read-only through a later
	// remount, which is why the second call is needed.
	ASSERT_EQ(mount(kConfDir.c_str(), kConfDir.c_str(), nullptr, MS_BIND, nullptr), 0);
	ASSERT_EQ(mount(nullptr, kConfDir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
}

TEST(HAConfWrites, FailedRewriteLeavesHaConfAsItWas)
{
	const std::string before = "host0=\"nodeA\"\nha_model=\"M1\"\n";
	WriteConf(before);
	// Sets a mode the failed writes must keep; a replacement file with another mode would fail the
	// check below.
	ASSERT_EQ(chmod(kConf.c_str(), 0640), 0);
	HAConf conf = {};
	strcpy(conf.host0, "nodeB");
	HAConf broken = {};
	strcpy(broken.host0, "nodeB\nha_model=\"evil\""); // a line break would add a key of its own
	// The default is written while the directory is still writable, so the reset case finds a
	// source file to copy.
	harness::WriteText(HA_CONF_DEFAULT_PATH, "host0=\"\"\n");
	struct {
		const char *name;
		bool frozen;
		std::function<int()> write;
		const char *error;
	} cases[] = {
		{"save with a line break", false, [&] { return HAConfSave(&broken); }, "Failed to set keys to ha.conf"},
		{"save", true, [&] { return HAConfSave(&conf); }, "Failed to set keys to ha.conf"},
		{"reset from the default", true, [] { return HAConfReset(); }, "Failed to copy ha.conf."},
		{"batch", true,
		 [] {
			 SzHash *hash = QLIBCSzHashAlloc(1024);
			 HAConfHashKeySet(&hash, HA_CONF_HOST0, "nodeB", 0);
			 int r = HAConfHashSave(hash);
			 QLIBCSzHashFree(hash);
			 return r;
		 },
		 "Failed to set keys to ha.conf"},
	};
	// The directory is frozen once, at the first case that asks for it, and stays frozen. That is
	// why the unfrozen case comes first in the table.
	bool frozen = false;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.frozen && !frozen) {
			FreezeConfDir();
			frozen = true;
		}
		harness::LogCapture log("/dev/log");
		// Each write must fail, log its own error, and leave ha.conf's content and mode as they
		// were.
		EXPECT_EQ(c.write(), -1);
		EXPECT_TRUE(HasHaLine(log, "ERROR", c.error));
		EXPECT_EQ(harness::ReadText(kConf), before);
		EXPECT_EQ(Mode(kConf), 0640u);
	}
}

} // namespace
