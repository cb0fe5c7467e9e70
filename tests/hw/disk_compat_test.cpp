// The disk-compatibility database: the timeline of one firmware, the verdict for
// a disk and a system version, the database a disk uses, the newest firmware
// listed, and where a disk is located.
#include <cstring>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "disk_compat_fixture.h"
#include "files.h"
#include "log_capture.h"
#include "quorhw/disk_compat.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	compat_test::Preload(box);
}

namespace {

using compat_test::DiskSpec;

// Deleter for the Json handle. It drops the reference with json_object_put, so a parsed tree is
// released when its handle leaves scope.
struct JsonPut {
	void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

Json Parse(const std::string &text)
{
	// json_tokener_parse gives null on malformed text. The EXPECT_NE reports the text and still
	// returns the empty handle, so the row goes on and passes null to the function under test.
	Json j(json_tokener_parse(text.c_str()));
	EXPECT_NE(j, nullptr) << text;
	return j;
}

// A firmware object: the change versions and the verdict texts.
std::string Timeline(const std::string &changes, const std::vector<std::string> &verdicts)
{
	// Builds a firmware object from raw JSON array elements for zms_ver (the caller quotes them)
	// and one interval per verdict text. For example, Timeline("\"42000.0\"",
	// {"unverified","support"}) gives
	// {"compatibility_interval":[{"compatibility":"unverified"},{"compatibility":"support"}],"zms_ver":["42000.0"]}.
	// With n change versions a well-formed object has n+1 intervals.
	std::string intervals;
	for (const auto &v : verdicts)
		intervals += (intervals.empty() ? "" : ",") + std::string("{\"compatibility\":\"") + v + "\"}";
	return "{\"compatibility_interval\":[" + intervals + "],\"zms_ver\":[" + changes + "]}";
}

// The host database name is upnpmodelname, trimmed and lowercased, followed by "_host_v7.db";
// DatabaseName below expects exactly this for QS420 and " QS420 ".
const std::string kDbPath = "/var/lib/disk-compatibility/qs420_host_v7.db";
// The database used for sdfa, the disk in expansion unit XU05-1, unless maker drive features are
// switched on.
const std::string kUnitDbPath = "/var/lib/disk-compatibility/xu05_v7.db";

// ---- the timeline ----

TEST(CompatibilityTimeline, VerdictPerVersion)
{
	harness::LogCapture log("/dev/log");
	// Interval 0 holds below the change and interval 1 from 42000.0 on. Verdict codes seen in
	// these rows: support 1, unverified 2, not_support 3, and an unknown text such as "bogus" also
	// gives 2.
	const std::string oneChange = Timeline("\"42000.0\"", {"unverified", "support"});
	const std::string threeChanges =
		Timeline("\"42000.1\",\"42000.10\",\"42218.0\"", {"support", "not_support", "unverified", "bogus"});
	// Nano parts compare as numbers: 42000.9 and 42000.1 lie below the change 42000.10, and
	// 42000.11 lies past it.
	const std::string nanoTen = Timeline("\"42000.10\"", {"support", "not_support"});
	struct {
		const char *name;
		std::string firmware;
		const char *version;
		int result;
		int verdict;
		const char *logged;
	} cases[] = {
		{"below the change", oneChange, "41999.9", 0, 2, nullptr},
		{"at the change", oneChange, "42000.0", 0, 1, nullptr},
		{"after the change", oneChange, "42100.3", 0, 1, nullptr},
		{"first interval", threeChanges, "42000.0", 0, 1, nullptr},
		{"nano 9 before nano 10", threeChanges, "42000.9", 0, 3, nullptr},
		{"nano 10 is not nano 1", threeChanges, "42000.10", 0, 2, nullptr},
		{"unknown text", threeChanges, "42218.0", 0, 2, nullptr},
		{"nano 10 change, version nano 9", nanoTen, "42000.9", 0, 1, nullptr},
		{"nano 10 change, version nano 1", nanoTen, "42000.1", 0, 1, nullptr},
		{"nano 10 change, version nano 11", nanoTen, "42000.11", 0, 3, nullptr},
		{"intervals alone", "{\"compatibility_interval\":[{\"compatibility\":\"not_support\"}]}", "1.0", 0, 3,
		 nullptr},
		{"version not a number", oneChange, "abc", 0, 2, "unexpected input string: abc"},
		{"entry not a number", Timeline("\"x\",\"42000.0\"", {"support", "unverified", "not_support"}), "42100.0",
		 0, 3, "Failed to transform timetag: x from char to float"},
		{"entry not a string", Timeline("5,\"42000.0\"", {"support", "unverified", "not_support"}), "41000.0", 0,
		 2, "Failed to get array's index 0 from [ 5, \"42000.0\" ]"},
		{"interval not an object", "{\"compatibility_interval\":[1],\"zms_ver\":[]}", "1.0", 0, 0,
		 "Failed to get array's index 0 from [ 1 ]"},
		{"interval without text", "{\"compatibility_interval\":[{\"x\":1}],\"zms_ver\":[]}", "1.0", 0, 0,
		 "Failed to get compatibility From Node { \"x\": 1 }"},
		{"text of another type", "{\"compatibility_interval\":[{\"compatibility\":1}]}", "1.0", 0, 0,
		 "Failed to get compatibility From Node { \"compatibility\": 1 }"},
		{"length mismatch", Timeline("\"1.0\",\"2.0\"", {"support", "support"}), "1.0", -1, -7,
		 "length does not match: "},
		{"intervals missing", "{\"zms_ver\":[\"1.0\"]}", "1.0", -1, -7, "length does not match: "},
		{"neither key", "{}", "1.0", -1, -7, nullptr},
		{"both empty", "{\"compatibility_interval\":[],\"zms_ver\":[]}", "1.0", -1, -7, nullptr},
		{"zms_ver not an array", "{\"compatibility_interval\":[{\"compatibility\":\"support\"}],\"zms_ver\":\"1.0\"}",
		 "5.0", 0, 1, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		Json fw = Parse(c.firmware);
		// A sentinel. Rows whose call fails expect -7 back, which shows that a failing call leaves
		// the output alone.
		int verdict = -7;
		// The row "entry not a string" expects 41000.0 to land in the second interval, below
		// 42000.0. A non-string entry is logged and then counted as already passed.
		EXPECT_EQ(QUORDiskCompatibilityTimelineGet(fw.get(), c.version, &verdict), c.result);
		EXPECT_EQ(verdict, c.verdict);
		if (c.logged) {
			EXPECT_TRUE(log.HasPrefix(c.logged));
		}
	}
	log.Clear();
	Json fw = Parse(oneChange);
	int verdict = 0;
	// Each of the three arguments given as null fails with -1; one "Invalid Input" log line is
	// enough to pass.
	EXPECT_EQ(QUORDiskCompatibilityTimelineGet(nullptr, "1.0", &verdict), -1);
	EXPECT_EQ(QUORDiskCompatibilityTimelineGet(fw.get(), nullptr, &verdict), -1);
	EXPECT_EQ(QUORDiskCompatibilityTimelineGet(fw.get(), "1.0", nullptr), -1);
	EXPECT_TRUE(log.Has("Invalid Input"));
}

TEST(CompatibilityJson, StringAndArrayGetters)
{
	Json obj = Parse("{\"s\":\"firmware.bin\",\"n\":5,\"z\":null,\"a\":[1,2],\"o\":{}}");
	// Eight bytes, so "firmware.bin" with length 8 comes back as seven characters plus the
	// terminator. Length 1 leaves only the terminator.
	char buf[8];
	struct {
		const char *key;
		int len;
		int result;
		const char *text;
	} strings[] = {
		{"s", 8, 0, "firmwar"},
		{"s", 1, 0, ""},
		// Values of another type count as missing.
		{"n", 8, -1, nullptr},
		{"z", 8, -1, nullptr},
		{"a", 8, -1, nullptr},
		{"x", 8, -1, nullptr},
		{"s", -1, -1, nullptr},
	};
	for (const auto &c : strings) {
		SCOPED_TRACE(std::string(c.key) + " len " + std::to_string(c.len));
		// Filling with 'X' makes any missing terminator or stale text show up in the EXPECT_STREQ.
		memset(buf, 'X', sizeof(buf));
		EXPECT_EQ(QUORJsonStringGet(obj.get(), c.key, buf, c.len), c.result);
		if (c.text) {
			EXPECT_STREQ(buf, c.text);
		}
	}
	EXPECT_EQ(QUORJsonStringGet(nullptr, "s", buf, 8), -1);
	EXPECT_EQ(QUORJsonStringGet(obj.get(), nullptr, buf, 8), -1);
	EXPECT_EQ(QUORJsonStringGet(obj.get(), "s", nullptr, 8), -1);

	json_object *array = nullptr;
	// On success the array is handed out and its length can be read directly.
	EXPECT_EQ(QUORJsonArrayGet(obj.get(), "a", &array), 0);
	EXPECT_EQ(json_object_array_length(array), 2u);
	for (const char *key : {"s", "o", "z", "x"}) {
		SCOPED_TRACE(key);
		json_object *untouched = nullptr;
		// Values that are not arrays, including objects, null and a missing key, fail. The output
		// pointer stays null.
		EXPECT_EQ(QUORJsonArrayGet(obj.get(), key, &untouched), -1);
		EXPECT_EQ(untouched, nullptr);
	}
	EXPECT_EQ(QUORJsonArrayGet(obj.get(), "a", nullptr), -1);
}

TEST(CompatibilityVersion, InstalledBuildAndNano)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *file;
		int result, build, nano;
		const char *logged;
	} cases[] = {
		{"base=\"42218\"\nnano=\"3\"\n", 0, 42218, 3, nullptr},
		{"base=42218\nnano=x\n", 0, 42218, 0, "Fail to get nano from x"},
		{"base=beta\nnano=2\n", 0, 0, 2, "Fail to get build number from beta"},
		{"nano=2\n", -1, -1, -1, "Failed to get ZMS base number"},
		{"base=42218\n", -1, -1, -1, "Failed to get ZMS nano number"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		log.Clear();
		compat_test::SetVersion(c.file);
		// The -1 sentinels are checked only on success. The failing rows expect no particular
		// output values.
		int build = -1, nano = -1;
		EXPECT_EQ(QUORDiskCompatibilityVersionGet(&build, &nano), c.result);
		if (c.result == 0) {
			EXPECT_EQ(build, c.build);
			EXPECT_EQ(nano, c.nano);
		}
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	log.Clear();
	int n = 0;
	// A null build pointer fails before VERSION is read, and logs "Invalid input".
	EXPECT_EQ(QUORDiskCompatibilityVersionGet(nullptr, &n), -1);
	EXPECT_TRUE(log.Has("Invalid input"));
}

// ---- one appliance, one database ----

const DiskSpec kSda = {"sda", "ST4000NM0035-1V4107", "SN04", nullptr};
const DiskSpec kSdb = {"sdb", "ST4000NM0035-1V4107", "CC43", nullptr};
const DiskSpec kSdc = {"sdc", "ST8000NM0055-1RM112", "SN02", nullptr};
const DiskSpec kSdd = {"sdd", "QV HAT5300-4T", "QV01", "Quorvane"};
const DiskSpec kSde = {"sde", "QV HAT5300-4T", "QV01", nullptr};
const DiskSpec kSdfa = {"sdfa", "WDC WD40EFRX-68N32N0", "82.00A82", "Quorvane"};

// The model keys in this order: a pattern that also matches sdc's model before
// sdc's exact key; sda has a key of its own firmware, sdb only "default".
const std::string kDb = R"({"disk_compatbility_info": {
  "ST[0-9]+nm": {
    "default": )" + Timeline("\"42000.0\"", {"unverified", "support"}) + R"(,
    "SN04": )" + Timeline("\"42100.0\"", {"support", "not_support"}) + R"(
  },
  "ST8000NM0055-1RM112": {"default": )" + Timeline("", {"not_support"}) + R"(},
  "QV HAT5300-4T": {"default": )" + Timeline("\"42000.10\"", {"support", "not_support"}) + R"(}
}})";

// Every test in this fixture starts on the QS420 settings with the five host disks, sdfa on the
// unit, and both databases. The unit database lists only a "HAT" key, so sdfa's WDC model is not
// listed there.
class Compatibility : public testing::Test {
protected:
	void SetUp() override
	{
		disk_test::SetQuorinfo(compat_test::Settings());
		for (const auto &d : {kSda, kSdb, kSdc, kSdd, kSde})
			compat_test::AddDisk(d);
		compat_test::AddUnitDisk(kSdfa);
		harness::WriteText(kDbPath, kDb);
		harness::WriteText(kUnitDbPath, R"({"disk_compatbility_info": {"HAT": {"default": )" +
							Timeline("", {"not_support"}) + "}}}");
	}
};

TEST_F(Compatibility, DiskAndVersionGiveVerdict)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *disk;
		int build, nano;
		int result;
	} cases[] = {
		// Its own firmware's timeline, not "default" (which says 1 from 42000.0 on).
		{"/dev/sda", 41999, 9, 1},
		{"/dev/sda", 42100, 0, 3},
		// "default": the firmware is not listed.
		{"/dev/sdb", 41999, 9, 2},
		{"/dev/sdb", 42000, 0, 1},
		{"/dev/sdb", 42100, 3, 1},
		// Its exact key, although the pattern comes first and matches too.
		{"/dev/sdc", 42000, 0, 3},
		// A maker disk's not_support is 5; nano 10 comes after nano 9.
		{"/dev/sdd", 42000, 9, 1},
		{"/dev/sdd", 42000, 10, 5},
		{"/dev/sde", 42000, 10, 3},
		// Model not listed in its unit's database: 2, on a maker disk too.
		{"/dev/sdfa", 42000, 0, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.disk) + " " + std::to_string(c.build) + "." + std::to_string(c.nano));
		// The last argument is the force flag, left at 0 here. support_disk_compatibility=yes in
		// the settings already lets evaluation go ahead.
		EXPECT_EQ(QUORDiskCompatibilityGet(c.disk, c.build, c.nano, 0), c.result);
	}
	// Serials never reach the log.
	for (const auto &e : log.Entries())
		EXPECT_EQ(e.message.find("SN-"), std::string::npos) << e.message;
}

TEST_F(Compatibility, InstalledVersion)
{
	harness::LogCapture log("/dev/log");
	// This call reads the installed version from VERSION. At 42100.0, sda gets SN04's not_support
	// (3), and sdb gets the pattern default's support (1).
	compat_test::SetVersion("base=42100\nnano=0\n");
	EXPECT_EQ(QUORDiskCompatibilityGetInstalled("/dev/sda", 0), 3);
	EXPECT_EQ(QUORDiskCompatibilityGetInstalled("/dev/sdb", 0), 1);
	compat_test::SetVersion("nano=0\n");
	// Without a base line the installed version cannot be formed, and the result is 0.
	EXPECT_EQ(QUORDiskCompatibilityGetInstalled("/dev/sdb", 0), 0);
	EXPECT_TRUE(log.Has("Fail to get zms version from /etc.defaults/VERSION"));
}

TEST_F(Compatibility, BrokenOrMissingDatabase)
{
	harness::LogCapture log("/dev/log");
	const std::string noDefault = R"({"disk_compatbility_info": {"ST4000NM0035-1V4107": {"XX": )" +
				      Timeline("", {"support"}) + "}}}";
	// A valid document, only too large.
	const std::string huge = kDb + std::string(QUOR_DISK_COMPATIBILITY_DB_MAX_SIZE, ' ');
	// Every row asks for sdb at 42000.0. sdb's firmware CC43 has no key of its own in any row, so
	// only the model lookup and the default entry decide.
	struct {
		const char *name;
		std::string db; // empty: no file
		int result;
		std::vector<std::string> logged;
	} cases[] = {
		{"missing", "", 0, {"Compatibility database " + kDbPath + " is not exist"}},
		{"not JSON", "{\"disk_compatbility_info\": {", 0, {"Failed to load Compatibility database " + kDbPath}},
		{"root not an object", "[1]", 0, {"Failed to load Compatibility database " + kDbPath}},
		{"too large", huge, 0,
		 {"Compatibility database " + kDbPath + " is larger than 33554432 bytes",
		  "Failed to load Compatibility database " + kDbPath}},
		{"no info", "{\"disk_compat_info\": {}}", 0, {"Failed to parse compatibility database " + kDbPath}},
		{"info not an object", "{\"disk_compatbility_info\": \"x\"}", 0,
		 {"Failed to parse compatibility database " + kDbPath}},
		{"neither firmware nor default", noDefault, 0,
		 {"There's no default firmware for disk model info { \"XX\": ",
		  "Failed to get default time line for disk model ST4000NM0035-1V4107 firmware CC43",
		  "Failed to get compatibility info"}},
		{"default null", R"({"disk_compatbility_info": {"ST4000NM0035-1V4107": {"default": null}}})", 0,
		 {"Failed to get default time line for disk model ST4000NM0035-1V4107 firmware CC43"}},
		{"broken timeline",
		 R"({"disk_compatbility_info": {"ST4000NM0035-1V4107": {"default": {"zms_ver": ["1.0"]}}}})", 0,
		 {"Failed to get compatibility timeline from database"}},
		// Values of the wrong type count as missing: the firmware's key, then the exact model key.
		{"firmware of another type",
		 R"({"disk_compatbility_info": {"ST4000NM0035-1V4107": {"CC43": [], "default": )" +
			 Timeline("", {"not_support"}) + "}}}",
		 3, {}},
		{"model of another type",
		 R"({"disk_compatbility_info": {"ST4000NM0035-1V4107": "x", "ST4000": {"default": )" +
			 Timeline("", {"support"}) + "}}}",
		 1, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		// Each row starts from no file, so the "missing" row really finds none and no row sees the
		// previous row's database.
		unlink(kDbPath.c_str());
		if (!c.db.empty())
			harness::WriteText(kDbPath, c.db);
		EXPECT_EQ(QUORDiskCompatibilityGet("/dev/sdb", 42000, 0, 0), c.result);
		for (const auto &line : c.logged)
			EXPECT_TRUE(log.HasPrefix(line)) << line;
	}
	// The default-null case logs no missing-default line.
	harness::WriteText(kDbPath, R"({"disk_compatbility_info": {"ST4000NM0035-1V4107": {"default": null}}})");
	log.Clear();
	// A default that is present but null fails at the timeline step, not at the missing-default
	// step.
	EXPECT_EQ(QUORDiskCompatibilityGet("/dev/sdb", 42000, 0, 0), 0);
	EXPECT_FALSE(log.HasPrefix("There's no default firmware"));
}

// A database too large for the memory left is a database that cannot be
// loaded, never an abort.
TEST_F(Compatibility, DatabaseLargerThanFreeMemory)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer's allocator aborts instead of returning NULL";
#endif
	// The reader parses as it reads: only content needs memory, a long text here.
	std::string db = kDb.substr(0, kDb.rfind('}')) + ",\"notes\":\"";
	// Drops kDb's last brace, which reopens the root object, and appends a notes string. The fill
	// length makes the file exactly QUOR_DISK_COMPATIBILITY_DB_MAX_SIZE bytes: db.size() + (MAX −
	// db.size() − 2) + 2. So the size check passes and only memory can fail.
	db += std::string(QUOR_DISK_COMPATIBILITY_DB_MAX_SIZE - db.size() - 2, 'x') + "\"}";
	harness::WriteText(kDbPath, db);
	const struct {
		const char *name;
		unsigned room; // MiB of address space above what the child already uses
		int result;
	} cases[] = {
		{"no room for the text", 16, DISK_COMPATIBILITY_ERROR},
		{"room for the text", 200, DISK_COMPATIBILITY_SUPPORT},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int status = harness::InChild([&] {
			// Exit status 3 marks a limit that could not be set, which keeps it apart from a wrong
			// answer (1).
			if (!harness::LimitAddressSpace(c.room))
				return 3;
			// With 200 MiB, sdb at 42000.0 gets the pattern default's support, just as with the
			// normal kDb.
			return QUORDiskCompatibilityGet("/dev/sdb", 42000, 0, 0) == c.result ? 0 : 1;
		});
		EXPECT_EQ(status, 0);
	}
}

TEST_F(Compatibility, DiskThatCannotBeRead)
{
	harness::LogCapture log("/dev/log");
	// Without the sysfs model file, the model name cannot be read and the result is 0.
	unlink(("/sys/block/sda/device/model"));
	EXPECT_EQ(QUORDiskCompatibilityGet("/dev/sda", 42000, 0, 0), 0);
	EXPECT_TRUE(log.Has("Failed to get Disk Model name /dev/sda"));

	// A model of blanks only is empty after trimming, which counts as a failure.
	harness::WriteText("/sys/block/sdb/device/model", "   \n");
	EXPECT_EQ(QUORDiskCompatibilityGet("/dev/sdb", 42000, 0, 0), 0);
	EXPECT_TRUE(log.Has("Failed to trim space /dev/sdb"));

	// All three ways of asking sdc fail with EIO, so neither firmware nor serial is known.
	fakedisk::SetFaults("identity /dev/sdc * EIO\ndrivecmd /dev/sdc * EIO\nsgio /dev/sdc * EIO");
	EXPECT_EQ(QUORDiskCompatibilityGet("/dev/sdc", 42000, 0, 0), 0);
	EXPECT_TRUE(log.Has("Failed to get firmware and SN of /dev/sdc"));

	// A null path fails even when forced.
	EXPECT_EQ(QUORDiskCompatibilityGet(nullptr, 42000, 0, 1), 0);
	EXPECT_TRUE(log.Has("Invalid argument"));
}

// Without support on this system and not forced: 4, and the disk is not asked.
TEST_F(Compatibility, NotEvaluatedUnlessForced)
{
	auto settings = compat_test::Settings();
	settings.erase("support_disk_compatibility");
	disk_test::SetQuorinfo(settings);
	fakedisk::ClearJournal();
	EXPECT_EQ(QUORDiskCompatibilityGet("/dev/sdb", 42000, 0, 0), 4);
	EXPECT_TRUE(fakedisk::Calls().empty());
	// Forced, the disk is asked, and sdb at 42000.0 gets support (1).
	EXPECT_EQ(QUORDiskCompatibilityGet("/dev/sdb", 42000, 0, 1), 1);
	EXPECT_FALSE(fakedisk::Calls().empty());
}

// Keys whose compile or match could take long are not tried as patterns: the
// disk's model is then not in the database. Keys with plain counts in sequence
// are, however many counts they hold.
TEST_F(Compatibility, CostlyKeysAreNoPatterns)
{
	struct {
		const char *key;
		const char *verdict; // of the key's only interval
		int result;
	} cases[] = {
		{"ST[0-9]{4}NM", "support", 1},
		{"(S{1,16}){1,16}T", "support", 1},
		{"(S{1,64}){1,64}T", "support", 2},
		{"S{300}", "support", 2},
		{"((S*)*)*\\2\\1T", "support", 2},
		{"(S*)\\1T4000", "support", 2},
		// Escaped, a brace is no count.
		{"S\\{999}|ST4000", "support", 1},
		// Database keys for whole model families (ST4000NM0035-1V4107).
		{"^ST[0-9]{4,5}[A-Z]{2}[0-9]{3,4}-[0-9A-Z]{6,7}$", "support", 1},
		{"^ST[0-9]{4,5}[A-Z]{2}[0-9]{3,4}-[0-9A-Z]{6,7}$", "not_support", 3},
		{"^[A-Z]{2}[0-9]{4}[A-Z]{2}[0-9]{4}-[0-9][0-9A-Z]{5}$", "not_support", 3},
		{"^ST[0-9]{4}NM[0-9]{4}-[0-9][A-Z]{1,2}[0-9]{3,4}$|^ST[0-9]{5}NM[0-9]{5}[A-Z]{5}[0-9]{3}$", "support", 1},
		// Loops around loops: each of these took from half a minute to minutes
		// to compile, and then matched.
		{".+((.?)*|S*){3,21}.?T", "support", 2},
		{"(S{1,1000}){1,1000}T", "support", 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		// Encoding the key as a JSON string escapes its backslashes, so the pattern text reaches
		// the database file unchanged.
		json_object *key = json_object_new_string(c.key);
		harness::WriteText(kDbPath, std::string(R"({"disk_compatbility_info": {)") +
						    json_object_to_json_string(key) + ": {\"default\": " +
						    Timeline("", {c.verdict}) + "}}}");
		// The text from json_object_to_json_string belongs to key, which is why the release comes
		// only after WriteText has used it.
		json_object_put(key);
		// Result 1 means the key was compiled and matched with support. Result 3 means it matched
		// with not_support. Result 2 means the key was not tried, so sdb's model counts as
		// unlisted.
		EXPECT_EQ(QUORDiskCompatibilityGet("/dev/sdb", 42000, 0, 0), c.result);
	}
}

// ---- the database of a disk ----

TEST_F(Compatibility, DatabaseName)
{
	harness::LogCapture log("/dev/log");
	// Card MC02 with nvme0n1 exists only in this test.
	compat_test::AddCardNvme();
	struct {
		const char *name;
		std::map<std::string, std::string> changed; // settings changed ("" removes)
		const char *disk;
		int result;
		const char *path;
		const char *logged;
	} cases[] = {
		{"internal", {}, "/dev/sda", 0, "/db/qs420_host_v7.db", nullptr},
		{"eSATA", {{"upnpmodelname", " QS420 "}}, "/dev/sde", 0, "/db/qs420_host_v7.db", nullptr},
		{"unit", {}, "/dev/sdfa", 0, "/db/xu05_v7.db", nullptr},
		{"unit, maker drive features", {{"support_quordrive_ability", "yes"}}, "/dev/sdfa", 0,
		 "/db/qs420_host_v7.db", nullptr},
		{"card", {}, "/dev/nvme0n1", 0, "/db/qs420_mc02_v7.db", nullptr},
		{"no model name", {{"upnpmodelname", ""}}, "/dev/sda", -1, nullptr,
		 "Failed to get value of upnpmodelname in /etc.defaults/quorinfo.conf"},
		{"model name with a slash", {{"upnpmodelname", "../QS420"}}, "/dev/sda", -1, nullptr,
		 "Invalid database name ../qs420_host"},
		{"unknown disk", {}, "/dev/xyz", -1, nullptr, "Failed to get container name /dev/xyz"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		auto settings = compat_test::Settings();
		for (const auto &[k, v] : c.changed) {
			if (v.empty())
				settings.erase(k);
			else
				settings[k] = v;
		}
		disk_test::SetQuorinfo(settings);
		// Each row in a process of its own: the settings are read once per process.
		std::string path;
		int result = -9;
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		result = harness::InChild([&] {
			close(fds[0]);
			char buf[64];
			memset(buf, 'X', sizeof(buf));
			// The directory prefix is prepended to the file name. Success writes a terminated path
			// into the 64-byte buffer.
			int r = QUORDiskCompatibilityDbPathBuild(c.disk, "/db/", buf, sizeof(buf));
			if (r == 0 && write(fds[1], buf, strlen(buf)) < 0)
				return 9;
			return r & 0xff;
		});
		close(fds[1]);
		char buf[64] = "";
		ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
		close(fds[0]);
		// On failure rows the child writes nothing. read then gives 0 once the child has exited
		// (or -1 on error), and the path stays empty.
		path.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
		EXPECT_EQ(result, c.result & 0xff);
		if (c.path) {
			EXPECT_EQ(path, c.path);
		}
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
}

TEST_F(Compatibility, DatabasePathInItsDirectory)
{
	harness::LogCapture log("/dev/log");
	char buf[4096];
	// The full path is the database directory joined with the name that DbPathBuild gives.
	EXPECT_EQ(QUORDiskCompatibilityDbPathGet("/dev/sdfa", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "/var/lib/disk-compatibility/xu05_v7.db");
	// A path that does not fit is no path.
	EXPECT_EQ(QUORDiskCompatibilityDbPathGet("/dev/sda", buf, 20), -1);
	// A null directory prefix fails with -1.
	EXPECT_EQ(QUORDiskCompatibilityDbPathBuild("/dev/sda", nullptr, buf, sizeof(buf)), -1);
	// The unit's database decides for its disk.
	harness::WriteText(kUnitDbPath, R"({"disk_compatbility_info": {"WDC": {"default": )" + Timeline("", {"not_support"}) + "}}}");
	// sdfa carries the cached vendor "Quorvane", so the unit database's not_support comes back as
	// the maker disk's 5.
	EXPECT_EQ(QUORDiskCompatibilityGet("/dev/sdfa", 42000, 0, 0), 5);
}

// ---- where a disk is ----

TEST_F(Compatibility, LocateHost)
{
	harness::LogCapture log("/dev/log");
	using Fn = int (*)(const char *, char *, int, int);
	struct {
		const char *name;
		Fn fn;
		const char *disk;
		int withHost;
		int permission; // the board's answer; 0 refuses expansion units
		int result;
		const char *text;
		const char *logged;
	} cases[] = {
		{"internal, host", QUORDiskLocateHostGet, "/dev/sda", 1, 1, 0, "QS420", nullptr},
		{"internal, no host", QUORDiskLocateHostGet, "/dev/sda", 0, 1, 0, "untouched", nullptr},
		{"eSATA, host", QUORDiskLocateHostNameGet, "/dev/sde", 1, 1, 0, "QS420", nullptr},
		{"unit", QUORDiskLocateHostGet, "/dev/sdfa", 1, 1, 0, "XU05-1", nullptr},
		{"unit, lookup", QUORDiskLocateHostNameGet, "/dev/sdfa", 0, 1, 0, "XU05-1", nullptr},
		{"unit, refused", QUORDiskLocateHostGet, "/dev/sdfa", 0, 0, 0, "Enclosure-6",
		 "Failed to get ebox name of disk: /dev/sdfa"},
		{"unit, lookup refused", QUORDiskLocateHostNameGet, "/dev/sdfa", 0, 0, 0, "Enclosure-6", nullptr},
		{"not a disk", QUORDiskLocateHostGet, "/dev/xyz", 1, 1, -1, "untouched", "Failed to parse disk path"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		// The permission is remembered once given: a process per row.
		int result = harness::InChild([&] {
			close(fds[0]);
			// The board answer is set before the first lookup in this process, because the answer
			// is kept once given.
			fakeboard::SetPermission(c.permission);
			char buf[32] = "untouched";
			int r = c.fn(c.disk, buf, sizeof(buf), c.withHost);
			// The buffer is sent even when the call fails, so a row can show that the call left it
			// as "untouched".
			if (write(fds[1], buf, strlen(buf)) < 0)
				return 9;
			return r & 0xff;
		});
		close(fds[1]);
		char buf[33] = "";
		ssize_t n = read(fds[0], buf, sizeof(buf) - 1);
		close(fds[0]);
		EXPECT_EQ(result, c.result & 0xff);
		EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), c.text);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	char buf[32];
	auto settings = compat_test::Settings();
	settings.erase("upnpmodelname");
	disk_test::SetQuorinfo(settings);
	// Without upnpmodelname the host name cannot be formed, so an internal disk with the host
	// asked for fails.
	EXPECT_EQ(QUORDiskLocateHostGet("/dev/sda", buf, sizeof(buf), 1), -1);
	EXPECT_TRUE(log.Has("Failed to get value of upnpmodelname in /etc.defaults/quorinfo.conf"));
	// A null buffer fails with -1.
	EXPECT_EQ(QUORDiskLocateHostGet("/dev/sda", nullptr, 32, 1), -1);
}

// ---- the newest firmware ----

TEST(CompatibilityLatestFirmware, NewestBuildWins)
{
	harness::LogCapture log("/dev/log");
	const std::string path = "/var/lib/disk-compatibility/fw_v7.db";
	const std::string models = R"({"disk_compatbility_info": {
	  "HAT5300": {
	    "default": {"fw_buildnumber": 99, "firm_bin": "default.bin"},
	    "QV01": {"fw_buildnumber": 3, "firm_bin": "qv01.bin"},
	    "QV02": {"fw_buildnumber": 5, "firm_bin": "qv02.bin"},
	    "QV03": {"fw_buildnumber": 5, "firm_bin": "qv03.bin"},
	    "QV04": {"firm_bin": "qv04.bin"},
	    "QV05": {"fw_buildnumber": "7", "firm_bin": "qv05.bin"},
	    "QV06": {"fw_buildnumber": 4}
	  },
	  "HAT3300": {"default": {"fw_buildnumber": 1, "firm_bin": "x.bin"}},
	  "HAT3310": {"A1": {"fw_buildnumber": 1}, "A2": {"fw_buildnumber": 2, "firm_bin": 2}},
	  "HAT3320": {}
	}})";
	harness::WriteText(path, models);
	DiskLatestFirmware fw;
	// Filling with 'X' shows that the result is zeroed past each text and in both reserved fields.
	memset(&fw, 'X', sizeof(fw));
	// Returns 1 when a newest firmware is found. Candidates are the non-default entries that have
	// a numeric fw_buildnumber.
	EXPECT_EQ(QUORDiskLatestFirmwareGet("QV HAT5300-4T", path.c_str(), &fw), 1);
	// QV02 and QV03 both have build 5; QV02, listed first, wins. The default entry's 99 is not a
	// candidate, and QV06's 4 loses.
	EXPECT_STREQ(fw.firmware, "QV02");
	EXPECT_STREQ(fw.firm_bin, "qv02.bin");
	EXPECT_EQ(fw.fw_buildnumber, 5);
	EXPECT_EQ(fw.reserved1, 0);
	EXPECT_EQ(fw.reserved2, 0);
	// Nothing but zeros behind the texts.
	for (size_t i = strlen(fw.firmware); i < sizeof(fw.firmware); ++i)
		EXPECT_EQ(fw.firmware[i], 0) << i;
	for (size_t i = strlen(fw.firm_bin); i < sizeof(fw.firm_bin); ++i)
		EXPECT_EQ(fw.firm_bin[i], 0) << i;
	// QV04 has no build number and QV05 has it as a string. Each is logged and skipped.
	EXPECT_TRUE(log.Has("Failed to get fw_buildnumber of QV04"));
	EXPECT_TRUE(log.Has("Failed to get fw_buildnumber of QV05"));

	struct {
		const char *model;
		std::string db; // empty: no file
		int result;
		std::string logged;
	} cases[] = {
		{"WD40EFRX", models, 0, "Failed to get info of WD40EFRX"},
		{"HAT3300", models, 0, "Failed to get the lastest firmware version of HAT3300"},
		{"HAT3320", models, 0, "Failed to get the lastest firmware version of HAT3320"},
		{"HAT3310", models, -1, "Failed to get the fw binary of HAT3310 from " + path},
		{"HAT5300", "", -1, "Failed to load Compatibility database " + path},
		{"HAT5300", "{\"x\": 1}", -1, "Failed to parse compatibility info from database"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.model);
		log.Clear();
		unlink(path.c_str());
		if (!c.db.empty())
			harness::WriteText(path, c.db);
		DiskLatestFirmware untouched;
		memset(&untouched, 'X', sizeof(untouched));
		DiskLatestFirmware out = untouched;
		EXPECT_EQ(QUORDiskLatestFirmwareGet(c.model, path.c_str(), &out), c.result);
		// No row here may write anything to the output. Not found, failure and a bad database all
		// leave it byte for byte as it was.
		EXPECT_EQ(memcmp(&out, &untouched, sizeof(out)), 0);
		EXPECT_TRUE(log.Has(c.logged)) << c.logged;
	}
	// A null model name fails with -1.
	EXPECT_EQ(QUORDiskLatestFirmwareGet(nullptr, path.c_str(), &fw), -1);
}

} // namespace
