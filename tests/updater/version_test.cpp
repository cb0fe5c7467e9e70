/*
 * Tests the updater's version readers and rules. UPDTGetPatchIdentity reads a patch directory's
 * VERSION into a PatchIdentity. UPDTGetSystemIdentity reads a root's VERSION and settings file
 * into a SystemIdentity. UPDTCheckVersion decides whether that patch may go over that system, and
 * UPDTCompareVersionString orders dotted strings. Fixtures are base key lists altered by Change
 * entries, rendered as key="value" lines and written to fixed paths under /tmp and /etc.defaults.
 * Every case captures /dev/log and checks the return value, the error number (left at kUntouched
 * on success), the exact log entries, and whether the record stayed zero. The tests mount tmpfs
 * and chown files, so they need the privileges for both.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/trust.h"
#include "updater.h"

namespace {

using harness::ReadText;
using harness::WriteText;

// These sizes pin the limits the cases below rely on: a 129-character unique or a 33-character
// product version leaves no room for the terminator, and "123456789" is one byte too long for
// os_name.
static_assert(sizeof(PatchIdentity::unique) == 129 && sizeof(PatchIdentity::productversion) == 33);
// An 8-byte extractsize lets 5000000000, which is beyond 32 bits, be read back whole.
static_assert(sizeof(PatchIdentity::major) == 4 && sizeof(PatchIdentity::extractsize) == 8);
static_assert(sizeof(SystemIdentity::os_name) == 9 && sizeof(SystemIdentity::unique) == 129);

// The patch directory given to the reader, and the VERSION file the reader is expected to open
// inside it.
constexpr const char *kPatchDir = "/tmp/patch";
constexpr const char *kPatchVersion = "/tmp/patch/VERSION";
// Absolute paths, so WriteSystem can put a root in front of them, e.g. "/tmp/root" + kSysVersion.
constexpr const char *kSysVersion = "/etc.defaults/VERSION";
constexpr const char *kSysConf = "/etc.defaults/quorinfo.conf";
// What the readers name for the root "/": "%s/%s" of "/" and the absolute file.
constexpr const char *kSysVersionAsNamed = "///etc.defaults/VERSION";
constexpr const char *kSysConfAsNamed = "///etc.defaults/quorinfo.conf";
// Shared by the patch fixture and the settings fixture, so both identities carry the same unique.
constexpr const char *kUnique = "quor_alpine_ts-x31";
// Sentinel for the error out-parameter: any value other than this shows that the function wrote an
// error number.
constexpr int kUntouched = 77;

using Pairs = std::vector<std::pair<std::string, std::string>>;
// One change of a fixture: a value, or kDrop to leave the key out.
const char *const kDrop = nullptr;
// Applied in order by Render; a null value removes the key and adds nothing back.
struct Change {
	const char *key;
	const char *value;
};

// Major 6 and minor 3 give the version 603 that the tests expect; the four sizes feed the
// extract-size fields.
const Pairs kPatch = {
	{"majorversion", "6"},
	{"minorversion", "3"},
	{"buildphase", "0"},
	{"productversion", "6.3"},
	{"buildnumber", "8100"},
	{"unique", kUnique},
	{"extractsize", "512000"},
	{"packageextractsize", "2048"},
	{"indexdbextractsize", "100"},
	{"quorhdpackimgextractsize", "5000000000"},
};

// Build 8000 of 6.2, one step below the patch, so an unchanged check passes.
const Pairs kSystem = {
	{"majorversion", "6"},
	{"minorversion", "2"},
	{"buildphase", "0"},
	{"productversion", "6.2"},
	{"buildnumber", "8000"},
};

const Pairs kSettings = {
	{"unique", kUnique},
	{"os_name", "QTS"},
};

// Takes the pairs by value, so the shared base lists stay as they are. Each change first erases
// every pair with its key and then appends the new value at the end, so a changed key moves to the
// last line. For example, Render(kPatch, {{"buildnumber", "0"}}) ends with buildnumber="0". An
// empty list renders as "".
std::string Render(Pairs pairs, const std::vector<Change> &changes = {})
{
	for (const auto &c : changes) {
		std::erase_if(pairs, [&](const auto &p) { return p.first == c.key; });
		if (c.value)
			pairs.emplace_back(c.key, c.value);
	}
	std::string text;
	for (const auto &[k, v] : pairs)
		text += k + "=\"" + v + "\"\n";
	return text;
}

// An empty root writes the running system's files; "/tmp/root" writes
// /tmp/root/etc.defaults/VERSION and its settings file.
void WriteSystem(const std::vector<Change> &version = {}, const std::vector<Change> &settings = {},
		 const std::string &root = "")
{
	WriteText(root + kSysVersion, Render(kSystem, version));
	WriteText(root + kSysConf, Render(kSettings, settings));
}

void WritePatch(const std::vector<Change> &changes = {})
{
	WriteText(kPatchVersion, Render(kPatch, changes));
}

// Everything below the installed system's and the patch's directories.
std::map<std::string, std::string> Snapshot()
{
	// Maps each path to its mode and, for regular files, its content; lstat keeps a link from
	// being followed. Comparing two snapshots shows that nothing under these directories changed.
	std::map<std::string, std::string> files;
	for (const char *dir : {"/etc.defaults", "/etc", kPatchDir}) {
		if (!std::filesystem::exists(dir))
			continue;
		for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
			struct stat st;
			lstat(e.path().c_str(), &st);
			files[e.path()] = std::to_string(st.st_mode) + ":" +
					  (e.is_regular_file() ? ReadText(e.path()) : std::string());
		}
	}
	return files;
}

// The tests start records with {} and use this to show that a refused read wrote no field at all.
bool IsZero(const void *p, size_t n)
{
	const auto *b = static_cast<const unsigned char *>(p);
	for (size_t i = 0; i < n; ++i)
		if (b[i])
			return false;
	return true;
}

TEST(PatchIdentity, ReadsEveryField)
{
	// The unchanged patch: every field must arrive, and err must stay untouched on success.
	WritePatch();
	PatchIdentity p{};
	int err = kUntouched;
	ASSERT_EQ(UPDTGetPatchIdentity(kPatchDir, &p, &err), 0);
	EXPECT_EQ(err, kUntouched);
	EXPECT_STREQ(p.unique, kUnique);
	EXPECT_STREQ(p.productversion, "6.3");
	EXPECT_EQ(p.major, 6);
	EXPECT_EQ(p.minor, 3);
	EXPECT_EQ(p.buildphase, 0);
	EXPECT_EQ(p.buildnumber, 8100);
	// 6 * 100 + 3.
	EXPECT_EQ(p.version, 603);
	EXPECT_EQ(p.extractsize, 512000);
	EXPECT_EQ(p.packageextractsize, 2048);
	EXPECT_EQ(p.indexdbextractsize, 100);
	EXPECT_EQ(p.quorhdpackimgextractsize, 5000000000LL);
}

TEST(PatchIdentity, NumbersAndVersion)
{
	const std::string longProduct(33, 'v');
	// Each case changes the patch VERSION and gives the values the reader must return for it.
	struct Case {
		const char *name;
		std::vector<Change> changes;
		int major, minor, buildnumber, version;
		const char *productversion;
	} cases[] = {
		{"6.2", {{"minorversion", "2"}}, 6, 2, 8100, 602, "6.3"},
		{"minor 102 wraps", {{"minorversion", "102"}}, 6, 102, 8100, 602, "6.3"},
		{"negative minor lowers", {{"minorversion", "-5"}}, 6, -5, 8100, 595, "6.3"},
		{"blanks, sign and trailing text", {{"majorversion", " +7x"}, {"buildnumber", "42abc"}}, 7, 3, 42, 703,
		 "6.3"},
		{"no product version", {{"productversion", kDrop}}, 6, 3, 8100, 603, ""},
		{"product version too long", {{"productversion", longProduct.c_str()}}, 6, 3, 8100, 603, ""},
	};
	// Each case rewrites VERSION and opens a fresh log capture, so an entry from one case cannot
	// satisfy the next.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		WritePatch(c.changes);
		harness::LogCapture log("/dev/log");
		PatchIdentity p{};
		int err = kUntouched;
		ASSERT_EQ(UPDTGetPatchIdentity(kPatchDir, &p, &err), 0);
		EXPECT_EQ(err, kUntouched);
		// The expected versions follow major * 100 + minor % 100 under C's remainder: minor 102
		// gives 600 + 2 = 602, and minor -5 gives 600 - 5 = 595. " +7x" and "42abc" read as 7 and
		// 42.
		EXPECT_EQ(p.major, c.major);
		EXPECT_EQ(p.minor, c.minor);
		EXPECT_EQ(p.buildnumber, c.buildnumber);
		EXPECT_EQ(p.version, c.version);
		EXPECT_STREQ(p.productversion, c.productversion);
		// A missing product version is left empty without an entry; only one that does not fit is
		// logged, and even then the read succeeds.
		EXPECT_EQ(log.Has("Fail to read new product version"), strcmp(c.name, "product version too long") == 0);
	}
}

// Error 7 covers file and number problems, each with exactly one log entry; error 9 covers a
// missing or oversized unique, with no entry. The last three cases fail only after the record was
// filled.
TEST(PatchIdentity, Refusals)
{
	const std::string longUnique(129, 'u');
	struct Case {
		const char *name;
		const char *text; // nullptr: no file
		mode_t mode;
		bool directory;
		int err;
		const char *logged; // nullptr: nothing logged
		bool filled;        // the record was filled before the refusal
	};
	const std::string full = Render(kPatch);
	// The full patch with one key left out.
	auto without = [](const char *key) { return Render(kPatch, {{key, kDrop}}); };
	const std::string noMajor = without("majorversion"), noMinor = without("minorversion");
	const std::string noPhase = without("buildphase"), noBuild = without("buildnumber");
	const std::string noExtract = without("extractsize"), noPackage = without("packageextractsize");
	const std::string noIndex = without("indexdbextractsize"), noHdpack = without("quorhdpackimgextractsize");
	const std::string longMajor = Render(kPatch, {{"majorversion", "12345"}});
	const std::string longBuild = Render(kPatch, {{"buildnumber", "123456789"}});
	// A bare "buildnumber=" line with no quoted value.
	const std::string emptyBuild = Render(kPatch, {{"buildnumber", kDrop}}) + "buildnumber=\n";
	const std::string abcBuild = Render(kPatch, {{"buildnumber", "abc"}});
	const std::string zeroBuild = Render(kPatch, {{"buildnumber", "0"}});
	// 0 * 100 + 99 = 99, below the 100 the check needs.
	const std::string lowVersion = Render(kPatch, {{"majorversion", "0"}, {"minorversion", "99"}});
	const std::string noUniqueLong = Render(kPatch, {{"unique", longUnique.c_str()}});
	const std::string noUnique = without("unique");
	// A missing file, an empty one, a directory and a file the owner may not read are all refused
	// with the same message naming the file.
	const Case cases[] = {
		{"missing file", nullptr, 0644, false, 7, "the file [/tmp/patch/VERSION]", false},
		{"empty file", "", 0644, false, 7, "the file [/tmp/patch/VERSION]", false},
		{"directory named VERSION", nullptr, 0755, true, 7, "the file [/tmp/patch/VERSION]", false},
		{"owner may not read", full.c_str(), 0044, false, 7, "the file [/tmp/patch/VERSION]", false},
		{"no key at all", "other=1\n", 0644, false, 9, nullptr, false},
		{"no unique", noUnique.c_str(), 0644, false, 9, nullptr, false},
		{"unique too long", noUniqueLong.c_str(), 0644, false, 9, nullptr, false},
		{"no majorversion", noMajor.c_str(), 0644, false, 7, "Fail to read new major version", false},
		{"majorversion too long", longMajor.c_str(), 0644, false, 7, "Fail to read new major version", false},
		{"no minorversion", noMinor.c_str(), 0644, false, 7, "Fail to read new minor version", false},
		{"no buildphase", noPhase.c_str(), 0644, false, 7, "Fail to read new build phase", false},
		{"no buildnumber", noBuild.c_str(), 0644, false, 7, "Fail to read new build number", false},
		{"buildnumber without value", emptyBuild.c_str(), 0644, false, 7, "Fail to read new build number", false},
		{"buildnumber too long", longBuild.c_str(), 0644, false, 7, "Fail to read new build number", false},
		{"no extractsize", noExtract.c_str(), 0644, false, 7, "Fail to get patch size", false},
		{"no packageextractsize", noPackage.c_str(), 0644, false, 7, "Fail to get package size", false},
		{"no indexdbextractsize", noIndex.c_str(), 0644, false, 7, "Fail to get indexdb size", false},
		{"no quorhdpackimgextractsize", noHdpack.c_str(), 0644, false, 7, "Fail to get quorhdpack size", false},
		{"buildnumber abc", abcBuild.c_str(), 0644, false, 7,
		 "bad buildnumber or version of patch in [/tmp/patch/VERSION]: abc, 6, 3", true},
		{"buildnumber 0", zeroBuild.c_str(), 0644, false, 7,
		 "bad buildnumber or version of patch in [/tmp/patch/VERSION]: 0, 6, 3", true},
		{"version below 100", lowVersion.c_str(), 0644, false, 7,
		 "bad buildnumber or version of patch in [/tmp/patch/VERSION]: 8100, 0, 99", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Start from an empty directory so the directory, file or mode of the last case cannot
		// remain.
		std::filesystem::remove_all(kPatchDir);
		std::filesystem::create_directories(kPatchDir);
		if (c.directory)
			std::filesystem::create_directories(kPatchVersion);
		else if (c.text)
			WriteText(kPatchVersion, c.text, c.mode);
		harness::LogCapture log("/dev/log");
		PatchIdentity p{};
		int err = kUntouched;
		// Every case is refused with -1.
		EXPECT_EQ(UPDTGetPatchIdentity(kPatchDir, &p, &err), -1);
		EXPECT_EQ(err, c.err);
		// When a message is expected, it must be the only entry.
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
			EXPECT_EQ(log.Entries().size(), 1u);
		} else {
			EXPECT_TRUE(log.Entries().empty());
		}
		// The build-number and version check runs after the fields are stored, so these cases keep
		// the unique and the major that was read. Only the "version below 100" case has major 0.
		if (c.filled) {
			EXPECT_STREQ(p.unique, kUnique);
			EXPECT_EQ(p.major, strcmp(c.name, "version below 100") ? 6 : 0);
		} else {
			EXPECT_TRUE(IsZero(&p, sizeof(p))) << "a refused read must not fill part of the record";
		}
	}
}

// A VERSION that is not a small plain file of its own is refused before a key
// is read: no link is followed, no second name read, no line or file read
// beyond what a VERSION holds.
TEST(PatchIdentity, RefusesAVersionFileItCannotTrust)
{
	// Each maker gets the full, valid text, so a refusal comes only from what the file is, not
	// from its keys.
	const std::string full = Render(kPatch);
	struct Case {
		const char *name;
		// An ASSERT inside one of these lambdas returns from the lambda only; the failure is still
		// recorded and the loop goes on.
		void (*make)(const std::string &text);
	} cases[] = {
		{"link to a good copy",
		 [](const std::string &text) {
			 WriteText("/tmp/copy", text);
			 ASSERT_EQ(symlink("/tmp/copy", kPatchVersion), 0);
		 }},
		{"second name",
		 [](const std::string &text) {
			 WriteText(kPatchVersion, text);
			 ASSERT_EQ(link(kPatchVersion, "/tmp/second"), 0);
		 }},
		{"FIFO", [](const std::string &) { ASSERT_EQ(mkfifo(kPatchVersion, 0644), 0); }},
		{"sparse tail up to 1 GiB",
		 [](const std::string &text) {
			 WriteText(kPatchVersion, text);
			 // Extending to 1 << 30 bytes leaves the good keys at the start and adds a hole after
			 // them.
			 ASSERT_EQ(truncate(kPatchVersion, 1ll << 30), 0);
		 }},
		{"a line longer than any key and value",
		 [](const std::string &text) { WriteText(kPatchVersion, text + "note=\"" + std::string(300, 'n') + "\"\n"); }},
	};
	// Every case must give error 7, the file message, and a record left zero.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove_all(kPatchDir);
		// link() fails if its target already exists, so these names from the last case go first.
		std::filesystem::remove("/tmp/copy");
		std::filesystem::remove("/tmp/second");
		std::filesystem::create_directories(kPatchDir);
		c.make(full);
		harness::LogCapture log("/dev/log");
		PatchIdentity p{};
		int err = kUntouched;
		EXPECT_EQ(UPDTGetPatchIdentity(kPatchDir, &p, &err), -1);
		EXPECT_EQ(err, 7);
		EXPECT_TRUE(log.Has("the file [/tmp/patch/VERSION]"));
		EXPECT_TRUE(IsZero(&p, sizeof(p)));
	}
}

TEST(SystemIdentity, ReadsEveryField)
{
	// root is the argument passed to the reader; "/" means the running system, which WriteSystem
	// writes with an empty root.
	struct Case {
		const char *name;
		std::string root;
		std::vector<Change> version, settings;
		const char *productversion, *osName;
		int buildphase;
	} cases[] = {
		{"running system", "/", {}, {}, "6.2", "QTS", 0},
		{"mounted system partition", "/tmp/root", {{"buildphase", "3"}}, {}, "6.2", "QTS", 3},
		{"no os_name", "/", {}, {{"os_name", kDrop}}, "6.2", "ZMS", 0},
		{"empty os_name", "/", {}, {{"os_name", ""}}, "6.2", "ZMS", 0},
		{"os_name too long", "/", {}, {{"os_name", "123456789"}}, "6.2", "ZMS", 0},
		{"no product version", "/", {{"productversion", kDrop}}, {}, "", "QTS", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Clear the mounted-partition tree so only this case's files are below it.
		std::filesystem::remove_all("/tmp/root");
		WriteSystem(c.version, c.settings, c.root == "/" ? "" : c.root);
		SystemIdentity s{};
		int err = kUntouched;
		// For "/", the reader names its files as kSysVersionAsNamed and kSysConfAsNamed.
		ASSERT_EQ(UPDTGetSystemIdentity(c.root.c_str(), &s, &err), 0);
		EXPECT_EQ(err, kUntouched);
		EXPECT_EQ(s.major, 6);
		EXPECT_EQ(s.minor, 2);
		EXPECT_EQ(s.version, 602);
		EXPECT_EQ(s.buildnumber, 8000);
		EXPECT_EQ(s.buildphase, c.buildphase);
		EXPECT_STREQ(s.productversion, c.productversion);
		EXPECT_STREQ(s.unique, kUnique);
		EXPECT_STREQ(s.os_name, c.osName);
	}
}

// Both trees hold a valid system, with different build numbers, so 2222 shows which one was read.
TEST(SystemIdentity, ReadsBelowTheRootGiven)
{
	// The running system says one thing, the mounted partition another.
	WriteSystem({{"buildnumber", "1111"}});
	WriteSystem({{"buildnumber", "2222"}}, {}, "/tmp/root");
	SystemIdentity s{};
	int err = kUntouched;
	ASSERT_EQ(UPDTGetSystemIdentity("/tmp/root", &s, &err), 0);
	EXPECT_EQ(s.buildnumber, 2222);
}

// Error 8 is for the settings file and error 6 for VERSION. With no unique and no VERSION at once
// the error is still 8, so the settings are read first.
TEST(SystemIdentity, Refusals)
{
	struct Case {
		const char *name;
		std::vector<Change> version;
		std::vector<Change> settings;
		bool noVersionFile, noSettingsFile;
		int err;
		std::string logged;
		bool filled;
	};
	// The VERSION path as the reader names it for the root "/".
	const std::string v = kSysVersionAsNamed;
	const std::string longUnique(129, 'u');
	const Case cases[] = {
		{"no settings file", {}, {}, false, true, 8, std::string("fail to read company in ") + kSysConfAsNamed,
		 false},
		{"no unique, checked before VERSION", {}, {{"unique", kDrop}}, true, false, 8,
		 std::string("fail to read company in ") + kSysConfAsNamed, false},
		{"unique too long", {}, {{"unique", longUnique.c_str()}}, false, false, 8,
		 std::string("fail to read company in ") + kSysConfAsNamed, false},
		{"no VERSION file", {}, {}, true, false, 6, "fail to read major version in " + v, false},
		{"no majorversion", {{"majorversion", kDrop}}, {}, false, false, 6, "fail to read major version in " + v,
		 false},
		{"no minorversion", {{"minorversion", kDrop}}, {}, false, false, 6, "fail to read minor version in " + v,
		 false},
		{"no buildphase", {{"buildphase", kDrop}}, {}, false, false, 6, "fail to read buildphase in " + v, false},
		{"no buildnumber", {{"buildnumber", kDrop}}, {}, false, false, 6, "fail to read buildnumber in " + v,
		 false},
		{"buildnumber too long", {{"buildnumber", "123456789"}}, {}, false, false, 6,
		 "fail to read buildnumber in " + v, false},
		{"buildnumber abc", {{"buildnumber", "abc"}}, {}, false, false, 6,
		 "bad buildnumber or version of system in [/]: abc, 6, 2", true},
		{"version below 100", {{"majorversion", "0"}, {"minorversion", "5"}}, {}, false, false, 6,
		 "bad buildnumber or version of system in [/]: 8000, 0, 5", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Both files are rewritten for each case, then one is removed where the case asks.
		WriteSystem(c.version, c.settings);
		if (c.noVersionFile)
			remove(kSysVersion);
		if (c.noSettingsFile)
			remove(kSysConf);
		harness::LogCapture log("/dev/log");
		SystemIdentity s{};
		int err = kUntouched;
		// The bad-build messages name the root as "[/]", not the file.
		EXPECT_EQ(UPDTGetSystemIdentity("/", &s, &err), -1);
		EXPECT_EQ(err, c.err);
		EXPECT_TRUE(log.Has(c.logged));
		EXPECT_EQ(log.Entries().size(), 1u);
		// A bad build number is found after the unique was stored; every other refusal leaves the
		// record zero.
		if (c.filled)
			EXPECT_STREQ(s.unique, kUnique);
		else
			EXPECT_TRUE(IsZero(&s, sizeof(s)));
	}
}

// A product version that does not fit is logged and left empty, but the identity is still
// returned.
TEST(SystemIdentity, ProductVersionTooLongIsOnlyNoted)
{
	WriteSystem({{"productversion", std::string(33, 'p').c_str()}});
	harness::LogCapture log("/dev/log");
	SystemIdentity s{};
	int err = kUntouched;
	EXPECT_EQ(UPDTGetSystemIdentity("/", &s, &err), 0);
	EXPECT_STREQ(s.productversion, "");
	EXPECT_TRUE(log.Has(std::string("fail to read porduct version in ") + kSysVersionAsNamed));
}

// Each of the nine calls has one null argument. Each must return -1, log "bad parameters" once,
// and leave err and both records untouched.
TEST(VersionArgs, MissingArgumentsLeaveTheErrorNumber)
{
	WriteSystem();
	WritePatch();
	harness::LogCapture log("/dev/log");
	PatchIdentity p{};
	SystemIdentity s{};
	int err = kUntouched;
	EXPECT_EQ(UPDTGetPatchIdentity(nullptr, &p, &err), -1);
	EXPECT_EQ(UPDTGetPatchIdentity(kPatchDir, nullptr, &err), -1);
	EXPECT_EQ(UPDTGetPatchIdentity(kPatchDir, &p, nullptr), -1);
	EXPECT_EQ(UPDTGetSystemIdentity(nullptr, &s, &err), -1);
	EXPECT_EQ(UPDTGetSystemIdentity("/", nullptr, &err), -1);
	EXPECT_EQ(UPDTGetSystemIdentity("/", &s, nullptr), -1);
	EXPECT_EQ(UPDTCheckVersion(nullptr, &p, 0, 0, &err), -1);
	EXPECT_EQ(UPDTCheckVersion(&s, nullptr, 0, 0, &err), -1);
	EXPECT_EQ(UPDTCheckVersion(&s, &p, 0, 0, nullptr), -1);
	EXPECT_EQ(err, kUntouched);
	EXPECT_TRUE(IsZero(&p, sizeof(p)));
	EXPECT_TRUE(IsZero(&s, sizeof(s)));
	auto entries = log.Entries();
	EXPECT_EQ(entries.size(), 9u);
	for (const auto &e : entries)
		EXPECT_EQ(harness::StripSourcePrefix(e.message), "bad parameters");
}

// patchDir is 5 + 200 + 1 + 200 + 1 + 97 = 504 characters, so adding "/VERSION" makes 512, which
// is cut to the 511-character patchCut.
TEST(VersionArgs, PathsThatDoNotFitAreRefused)
{
	// Each joined path is one byte too long for its buffer, and the cut-off path
	// names a good file that must not be read in its place.
	const std::string patchDir = "/tmp/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
				     std::string(97, 'c');
	const std::string patchCut = patchDir + "/VERSIO";
	ASSERT_EQ(patchCut.size(), 511u);
	WriteText(patchDir + "/VERSION", Render(kPatch));
	WriteText(patchCut, Render(kPatch));

	// root is 100 characters; with "//etc.defaults/quorinfo.conf" the settings path would be 128
	// characters, and cut it is the 127-character settingsCut.
	const std::string root = "/tmp/" + std::string(95, 'r');
	const std::string settingsCut = root + "//etc.defaults/quorinfo.con";
	ASSERT_EQ(settingsCut.size(), 127u);
	WriteSystem({}, {}, root);
	// A valid settings file at the cut name, so reading it instead would make the call succeed.
	WriteText(settingsCut, Render(kSettings));

	harness::LogCapture log("/dev/log");
	PatchIdentity p{};
	SystemIdentity s{};
	int patchErr = kUntouched, systemErr = kUntouched;
	// The patch read must fail with 7, and the system read with 8 at the settings file, which it
	// reads first. Each log entry names the cut path.
	EXPECT_EQ(UPDTGetPatchIdentity(patchDir.c_str(), &p, &patchErr), -1);
	EXPECT_EQ(patchErr, 7);
	EXPECT_EQ(UPDTGetSystemIdentity(root.c_str(), &s, &systemErr), -1);
	EXPECT_EQ(systemErr, 8);
	EXPECT_TRUE(log.Has("the file [" + patchCut + "]"));
	EXPECT_TRUE(log.Has("fail to read company in " + settingsCut));
	EXPECT_EQ(log.Entries().size(), 2u);
	EXPECT_TRUE(IsZero(&p, sizeof(p)));
	EXPECT_TRUE(IsZero(&s, sizeof(s)));
}

// "%Y/%m/%d %H:%M:%S" followed by a tab.
bool HasTimeStamp(const std::string &line)
{
	// 'd' stands for any digit; the shape is 20 characters long, which is what UpgradeLog strips
	// with substr(20).
	const std::string shape = "dddd/dd/dd dd:dd:dd\t";
	if (line.size() < shape.size())
		return false;
	for (size_t i = 0; i < shape.size(); ++i) {
		bool ok = shape[i] == 'd' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
		if (!ok)
			return false;
	}
	return true;
}

// The messages of the upgrade log without their time stamps; a line without one
// is kept whole, so it shows up as a mismatch.
std::vector<std::string> UpgradeLog()
{
	// Each line with a stamp loses it; any other line is kept with a prefix, so a comparison shows
	// it.
	std::vector<std::string> lines;
	std::istringstream in(ReadText(UPDT_SZF_UPDATE_LOG));
	for (std::string line; std::getline(in, line);)
		lines.push_back(HasTimeStamp(line) ? line.substr(20) : "no time stamp: " + line);
	return lines;
}

void ResetStatusFiles()
{
	// remove_all, because a test may leave a directory or a mount point at this name.
	std::filesystem::remove_all(UPDT_SZF_MESSAGE);
	std::filesystem::create_directories("/var/log");
	// With the old update log gone, only this run's lines are read back.
	remove(UPDT_SZF_UPDATE_LOG);
}

// The running system and the patch written with their changes and read back, and
// the status files as a run finds them before the rule.
void ReadIdentities(const std::vector<Change> &system, const std::vector<Change> &patch, SystemIdentity &s,
		    PatchIdentity &p)
{
	// Drop files a former case left in the patch directory, such as links or a FIFO.
	std::filesystem::remove_all(kPatchDir);
	WriteSystem(system);
	WritePatch(patch);
	ResetStatusFiles();
	int err = kUntouched;
	// ASSERTs in a void helper only end the helper; callers wrap it in ASSERT_NO_FATAL_FAILURE to
	// stop the case.
	ASSERT_EQ(UPDTGetSystemIdentity("/", &s, &err), 0);
	ASSERT_EQ(UPDTGetPatchIdentity(kPatchDir, &p, &err), 0);
}

TEST(CheckVersion, Rules)
{
	// network and onDisk are passed as UPDTCheckVersion's two flags; extramsg is the line the
	// message file must hold after a refusal.
	struct Case {
		const char *name;
		std::vector<Change> system, patch;
		int network, onDisk;
		int ret, err;
		std::string logged;
		const char *extramsg; // nullptr: no message file
	};
	auto build = [](const char *b) { return std::vector<Change>{{"buildnumber", b}}; };
	auto old = [](const char *major, const char *minor, const char *b) {
		return std::vector<Change>{{"majorversion", major}, {"minorversion", minor}, {"buildnumber", b}};
	};
	const std::string builds = "orgBuildNumber = 8000, newBuildNumber=";
	// Equal builds are refused with 10 unless either flag is set; older builds are refused with 10
	// whatever the flags. Major 1 on either side gives 13 even with both flags set, and before the
	// build rule. Systems below the step builds give 20 and a step message unless the network flag
	// is set; the on-disk flag does not help.
	const Case cases[] = {
		{"newer build", {}, {}, 0, 0, 0, 0, builds + "8100", nullptr},
		{"same build", {}, build("8000"), 0, 0, -1, 10, builds + "8000", nullptr},
		{"same build, network install", {}, build("8000"), 1, 0, 0, 0, builds + "8000", nullptr},
		{"same build, on disk", {}, build("8000"), 0, 1, 0, 0, builds + "8000", nullptr},
		{"older build", {}, build("7999"), 0, 0, -1, 10, builds + "7999", nullptr},
		{"older build, network install", {}, build("7999"), 1, 0, -1, 10, builds + "7999", nullptr},
		{"older build, on disk", {}, build("7999"), 0, 1, -1, 10, builds + "7999", nullptr},
		{"7321 over 7321", build("7321"), build("7321"), 0, 0, -1, 10,
		 "orgBuildNumber = 7321, newBuildNumber=7321", nullptr},
		{"7321 over 7321, network install", build("7321"), build("7321"), 1, 0, 0, 0,
		 "orgBuildNumber = 7321, newBuildNumber=7321", nullptr},
		{"system major 1", old("1", "50", "8000"), {}, 0, 0, -1, 13, "orgMajorVersion=1, patch version: 6",
		 nullptr},
		{"patch major 1", {}, {{"majorversion", "1"}, {"minorversion", "50"}}, 1, 1, -1, 13,
		 "orgMajorVersion=6, patch version: 1", nullptr},
		{"major rule before build rule", old("1", "50", "7000"), {}, 0, 0, -1, 13,
		 "orgMajorVersion=1, patch version: 6", nullptr},
		{"7320 on 6.1", old("6", "1", "7320"), {}, 0, 0, -1, 20, "orgZMSVersion=601",
		 "Please upgrade to ZMS 6.0-7321 first."},
		{"5.0-5564", old("5", "0", "5564"), {}, 0, 0, -1, 20, "orgZMSVersion=500",
		 "Please upgrade to ZMS 5.2-5565 first."},
		{"5.0-5565", old("5", "0", "5565"), {}, 0, 0, -1, 20, "orgZMSVersion=500",
		 "Please upgrade to ZMS 6.0-7321 first."},
		{"4.99", old("4", "99", "5000"), {}, 0, 0, -1, 20, "orgZMSVersion=499",
		 "Please upgrade to ZMS 5.0 first."},
		{"4.3", old("4", "3", "4000"), {}, 0, 0, -1, 20, "orgZMSVersion=403", "Please upgrade to ZMS 5.0 first."},
		{"4.2", old("4", "2", "4000"), {}, 0, 0, -1, 20, "orgZMSVersion=402", "Please upgrade to ZMS 4.3 first."},
		{"2.1", old("2", "1", "2000"), {}, 0, 0, -1, 20, "orgZMSVersion=201", "Please upgrade to ZMS 4.3 first."},
		{"2.0", old("2", "0", "2000"), {}, 0, 0, -1, 20, "orgZMSVersion=200", "Please upgrade to ZMS 2.1 first."},
		{"7320 on disk", old("6", "1", "7320"), {}, 0, 1, -1, 20, "orgZMSVersion=601",
		 "Please upgrade to ZMS 6.0-7321 first."},
		{"7320, network install", old("6", "1", "7320"), {}, 1, 0, 0, 0,
		 "orgBuildNumber = 7320, newBuildNumber=8100", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SystemIdentity s{};
		PatchIdentity p{};
		ASSERT_NO_FATAL_FAILURE(ReadIdentities(c.system, c.patch, s, p));
		int err = kUntouched;
		// Taken before the call, to show afterwards that the check changed no file of the system
		// or the patch.
		const auto before = Snapshot();

		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTCheckVersion(&s, &p, c.network, c.onDisk, &err), c.ret);
		// err is written only on a refusal.
		EXPECT_EQ(err, c.ret == 0 ? kUntouched : c.err);
		EXPECT_TRUE(log.Has(c.logged));
		EXPECT_EQ(log.Entries().size(), 1u);
		if (c.extramsg)
			EXPECT_EQ(ReadText(UPDT_SZF_MESSAGE), std::string("extramsg=\"") + c.extramsg + "\"\n");
		else
			EXPECT_FALSE(std::filesystem::exists(UPDT_SZF_MESSAGE));
		// A pass appends exactly one upgrade line built from the system and patch numbers; a
		// refusal leaves no update log.
		if (c.ret == 0) {
			const std::string line = "Upgrade from version 6.2." + std::to_string(s.buildnumber) +
						 " to version 6.3." + std::to_string(p.buildnumber);
			EXPECT_EQ(UpgradeLog(), std::vector<std::string>{line});
		} else {
			EXPECT_FALSE(std::filesystem::exists(UPDT_SZF_UPDATE_LOG)) << "a refusal is not an upgrade";
		}
		EXPECT_EQ(Snapshot(), before) << "the installed system and the patch stay as they were";
	}
}

TEST(CheckVersion, UpgradeLogLine)
{
	// Each case gives the upgrade line expected after a pass.
	struct Case {
		const char *name;
		std::vector<Change> system, patch;
		const char *line;
	} cases[] = {
		{"product versions", {}, {}, "Upgrade from version 6.2.8000 to version 6.3.8100"},
		{"system without product version",
		 {{"productversion", kDrop}, {"buildphase", "5"}},
		 {},
		 "Upgrade from version 6.2.5.8000 to version 6.3.8100"},
		{"patch without product version", {}, {{"productversion", kDrop}},
		 "Upgrade from version 6.2.8000 to version .8100"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SystemIdentity s{};
		PatchIdentity p{};
		ASSERT_NO_FATAL_FAILURE(ReadIdentities(c.system, c.patch, s, p));
		// An existing line must stay first, with the new line appended after it.
		WriteText(UPDT_SZF_UPDATE_LOG, "2024/01/01 00:00:00\tStart of the update...\n");
		int err = kUntouched;
		EXPECT_EQ(UPDTCheckVersion(&s, &p, 0, 0, &err), 0);
		EXPECT_EQ(UpgradeLog(), (std::vector<std::string>{"Start of the update...", c.line}));
		// The appended line ends with a newline, so a later append starts on a line of its own.
		EXPECT_EQ(ReadText(UPDT_SZF_UPDATE_LOG).back(), '\n');
	}
}

TEST(CheckVersion, MessageFileKeepsItsOtherLines)
{
	SystemIdentity s{};
	PatchIdentity p{};
	// Build 7320 of 6.2 is refused with the step message, so the message file gets written.
	ASSERT_NO_FATAL_FAILURE(ReadIdentities({{"buildnumber", "7320"}}, {}, s, p));
	WriteText(UPDT_SZF_MESSAGE, "lang=\"enu\"\nextramsg=\"old text\"\n");
	int err = kUntouched;
	EXPECT_EQ(UPDTCheckVersion(&s, &p, 0, 0, &err), -1);
	EXPECT_EQ(err, 20);
	// lang stays; only the extramsg value is replaced.
	EXPECT_EQ(ReadText(UPDT_SZF_MESSAGE), "lang=\"enu\"\nextramsg=\"Please upgrade to ZMS 6.0-7321 first.\"\n");
}

TEST(CheckVersion, UnwritableMessageFileIsOnlyLogged)
{
	SystemIdentity s{};
	PatchIdentity p{};
	ASSERT_NO_FATAL_FAILURE(ReadIdentities({{"buildnumber", "7320"}}, {}, s, p));
	// A mount point where the file should be, which can be neither removed
	// nor moved aside: refused on open.
	std::filesystem::create_directories(UPDT_SZF_MESSAGE);
	// The open of the message file fails; the refusal must stay -1 with error 20, and the failure
	// is only logged.
	ASSERT_EQ(mount("busy", UPDT_SZF_MESSAGE, "tmpfs", 0, nullptr), 0) << strerror(errno);
	int err = kUntouched;
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTCheckVersion(&s, &p, 0, 0, &err), -1);
	EXPECT_EQ(err, 20);
	EXPECT_TRUE(log.Has("orgZMSVersion=602"));
	EXPECT_TRUE(log.HasPrefix("Failed to QLIBCFileSetKeyValue[0x0900 "));
	// Unmount and remove, so later tests find the name free.
	umount(UPDT_SZF_MESSAGE);
	std::filesystem::remove_all(UPDT_SZF_MESSAGE);
}

TEST(CheckVersion, PlantedMessageFileIsReplaced)
{
	// A user's file, or a second name of a file, at the message file's place in
	// /tmp: the name is the run's own, so root's own file takes it.
	for (bool hardLink : {false, true}) {
		// Either a file chowned to another user, or a second name of /tmp/other.
		SCOPED_TRACE(hardLink ? "second hard link" : "user's file");
		SystemIdentity s{};
		PatchIdentity p{};
		ASSERT_NO_FATAL_FAILURE(ReadIdentities({{"buildnumber", "7320"}}, {}, s, p));
		std::filesystem::remove(UPDT_SZF_MESSAGE);
		WriteText("/tmp/other", "planted\n");
		if (hardLink) {
			ASSERT_EQ(link("/tmp/other", UPDT_SZF_MESSAGE), 0);
		} else {
			WriteText(UPDT_SZF_MESSAGE, "planted\n");
			ASSERT_EQ(chown(UPDT_SZF_MESSAGE, 1234, 1234), 0);
		}
		int err = kUntouched;
		harness::LogCapture log("/dev/log");
		// The check must still refuse, and must replace the planted file instead of writing
		// through it.
		EXPECT_EQ(UPDTCheckVersion(&s, &p, 0, 0, &err), -1);
		EXPECT_EQ(err, 20);
		EXPECT_EQ(ReadText(UPDT_SZF_MESSAGE), "extramsg=\"Please upgrade to ZMS 6.0-7321 first.\"\n");
		struct stat st;
		ASSERT_EQ(lstat(UPDT_SZF_MESSAGE, &st), 0);
		// The new file must pass QLIBCTrustFileStat, and /tmp/other must keep its text.
		EXPECT_TRUE(QLIBCTrustFileStat(&st));
		EXPECT_EQ(ReadText("/tmp/other"), "planted\n");
		EXPECT_TRUE(log.Has(std::string(UPDT_SZF_MESSAGE) + " is not root's own file, removed"));
		// Replacing the file must not count as a failed write.
		EXPECT_FALSE(log.HasPrefix("Failed to QLIBCFileSetKeyValue[0x0900 "));
	}
}

TEST(CompareVersionString, Cases)
{
	// Both strings have thirty '1's and a '.' as their first 31 characters, so "9" and "1" are
	// beyond the part that counts.
	const std::string longA = std::string(30, '1') + ".5.9", longB = std::string(30, '1') + ".5.1";
	struct Case {
		const char *a, *b;
		int result;
	} cases[] = {
		{"6.2", "6.2.0", -1},   // a further component counts even when it is 0
		{"6.2.0", "6.2", 1},
		{"6.2beta", "6.2", 0},  // "2beta" is worth 2
		{"6.rc", "6.beta", 1},
		{"6.beta", "6.alpha", 1},
		{"6.ALPHA", "6.Rc", -1},
		{"6.rc", "6.0", -1},
		{"6.foo", "6.0", 0},
		{"6.10", "6.9", 1},
		{"5.9", "6.0", -1},
		{"6.2", "6.2", 0},
		{"6.", "6", 0},         // a "." without text is no further component of a
		{"6.", "6.1", -1},
		{"6.1", "6.", 1},
		{"6.0", "6.", 0},       // b's bare "." still pairs with a's next component
		{"6", "6.", 0},
		{"", "6", -1},
		{"6", "", 1},
		{"", "", 0},
		{nullptr, "6", 0},
		{"6", nullptr, 0},
		{longA.c_str(), longB.c_str(), 0}, // only the first 31 characters count
	};
	// The trace names each pair, printing a null side as NULL.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.a ? c.a : "NULL") + " vs " + (c.b ? c.b : "NULL"));
		EXPECT_EQ(UPDTCompareVersionString(c.a, c.b), c.result);
	}
}

} // namespace
