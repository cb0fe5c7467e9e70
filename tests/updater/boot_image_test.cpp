// The boot-image operations on a boot partition at /tmp/bootmnt (here a tmpfs
// the test mounts: none of them mounts anything).
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "quorhw/system.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_chain_internal.h"

HARNESS_SANDBOX_BINDS(TEST_TOOLS_DIR "/cksum", boottest::kRealCksum);

namespace {

constexpr const char *kSyncTool = R"(#!/bin/sh
echo "sync $*" >> /run/dump.calls
exit $(cat /run/sync.exit 2>/dev/null || echo 0)
)";

// "cp -f SOURCE TARGET" that copies with cat, or only the first 10 bytes while
// /run/cp.short exists, and says it succeeded.
constexpr const char *kCuttingCp = R"(#!/bin/sh
dst="$3"
[ -d "$dst" ] && dst="$3/${2##*/}"
if [ -f /run/cp.short ]; then head -c 10 "$2" > "$dst"; exit 0; fi
cat "$2" > "$dst"
)";

// Removes its last operand, but first plants a link at the scratch manifest's
// name, as another user could once the driver has cleared it.
constexpr const char *kPlantingRm = R"(#!/bin/sh
ln -s /run/victim /tmp/checksum.quor.tmp
for last; do :; done
exec /usr/bin/unlink "$last"
)";

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	box.AddTool("/usr/bin/cksum", boottest::kCksumWrapper);
	box.AddTool(QUOR_SYSTEM_DUMP_TOOL, boottest::kDumpTool);
	if (test.find("Sync") != std::string::npos)
		box.AddTool("/bin/sync", kSyncTool);
	if (test.find("ScratchPlantedLater") != std::string::npos)
		box.AddTool("/bin/rm", kPlantingRm);
	if (test.find("WholeCopy") != std::string::npos)
		box.AddTool("/bin/cp", kCuttingCp);
}

namespace {

using namespace boottest;
namespace fs = std::filesystem;

// A boot partition stand-in holding files (name -> content): a file system of
// its own at /tmp/bootmnt, mounted from source.
void MakeBootMnt(const std::map<std::string, std::string> &files, const char *source = "bootpart")
{
	while (umount(kBootMnt) == 0) {
	}
	fs::remove_all(kBootMnt);
	ASSERT_EQ(mkdir(kBootMnt, 0755), 0);
	ASSERT_EQ(mount(source, kBootMnt, "tmpfs", 0, "mode=0755"), 0);
	for (const auto &[name, content] : files)
		harness::WriteText(Path(kBootMnt, name), content);
}

uint32_t Allocated(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_blocks * 512) : 0xDEADu;
}

PATCHINFO Entry(const char *name, int required = 0)
{
	PATCHINFO e{};
	e.part = name;
	e.file = name;
	e.required = required;
	// Left-overs that the preparation must overwrite.
	e.fneedupdate = 7;
	e.datalen = 12345;
	return e;
}

TEST(BootInitPatch, NeedsUpdateAndLengthFromPatchOrPartition)
{
	const std::string big(10000, 'b'), small(300, 's');
	MakePatch({{{"hda1.tgz", big}}, {}, {}});
	MakeBootMnt({{"indexdb.txz", small}});
	harness::LogCapture log("/dev/log");
	struct {
		PATCHINFO entry;
		int result;
		int fneedupdate;
		uint32_t datalen;
		const char *message; // nullptr: none
	} cases[] = {
		{Entry("hda1.tgz"), 0, 1, Allocated(Path(kPatchDir, "hda1.tgz")), nullptr},
		{Entry("hda1.tgz", 1), 0, 1, Allocated(Path(kPatchDir, "hda1.tgz")), nullptr},
		{Entry("indexdb.txz"), 0, 0, Allocated(Path(kBootMnt, "indexdb.txz")), nullptr},
		{Entry("quorhdpack_img.txz"), 0, 0, 0, nullptr},
		{Entry("quorhdpack_img.txz", 1), -1, 0, 12345, "Lake of quorhdpack_img.txz for upgrade"},
	};
	ASSERT_GT(cases[0].datalen, 0u);
	ASSERT_GT(cases[2].datalen, 0u);
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.entry.file) + (c.entry.required ? " required" : ""));
		log.Clear();
		EXPECT_EQ(QUORBootInitPatch(&c.entry, 1), c.result);
		EXPECT_EQ(c.entry.fneedupdate, c.fneedupdate);
		EXPECT_EQ(c.entry.datalen, c.datalen);
		if (c.message) {
			EXPECT_TRUE(log.Has(c.message));
		}
	}

	// The whole set in one call: a missing required image ends it there.
	PATCHINFO table[] = {Entry("hda1.tgz"), Entry("missing", 1), Entry("indexdb.txz")};
	EXPECT_EQ(QUORBootInitPatch(table, 3), -1);
	EXPECT_EQ(table[0].fneedupdate, 1);
	EXPECT_EQ(table[2].fneedupdate, 7);
}

TEST(BootInitPatch, UnreadableCopyOnThePartitionFails)
{
	MakePatch({});
	fs::remove_all(kBootMnt);
	harness::WriteText(kBootMnt, "not a directory");
	harness::LogCapture log("/dev/log");
	PATCHINFO e = Entry("indexdb.txz");
	EXPECT_EQ(QUORBootInitPatch(&e, 1), -1);
	EXPECT_TRUE(log.Has("Failed to stat file /tmp/bootmnt/indexdb.txz"));
}

TEST(BootBackupPatch, CopiesImagesToBeReplaced)
{
	MakePatch({});
	MakeBootMnt({{"a", "old a"}, {"b", "old b"}, {"c", "old c"}});
	harness::LogCapture log("/dev/log");
	auto entry = [](const char *name, int need, int required) {
		PATCHINFO e{};
		e.part = e.file = name;
		e.fneedupdate = need;
		e.required = required;
		return e;
	};
	struct {
		const char *name;
		std::vector<PATCHINFO> table;
		int result;
		std::map<std::string, std::string> backups;
		const char *message;
	} cases[] = {
		// The set is marked complete with the names it covers.
		{"only the images to be replaced",
		 {entry("a", 1, 0), entry("b", 0, 1), entry("c", 1, 1)},
		 0,
		 {{"a", "old a"}, {"c", "old c"}, {kSetMarker, "a\nc\nchecksum.quor\n"}},
		 nullptr},
		// Covered, without a copy: the restore removes it.
		{"an optional image not on the partition",
		 {entry("x", 1, 0), entry("a", 1, 1)},
		 0,
		 {{"a", "old a"}, {kSetMarker, "x\na\nchecksum.quor\n"}},
		 nullptr},
		{"a required image not on the partition",
		 {entry("a", 1, 0), entry("x", 1, 1), entry("c", 1, 0)},
		 -1,
		 {{"a", "old a"}},
		 "fail to backup images. cp -f /tmp/bootmnt/x /run/volume1/quorb@ckup"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		fs::remove_all(kBackupDir);
		EXPECT_EQ(QUORBootBackupPatch(c.table.data(), static_cast<int>(c.table.size())), c.result);
		EXPECT_EQ(BackupFiles(kBackupDir), c.backups);
		if (c.message) {
			EXPECT_TRUE(log.Has(c.message));
		}
	}

	log.Clear();
	fs::remove_all(kVolume);
	harness::WriteText(kVolume, "a file where the volume should be");
	PATCHINFO a = entry("a", 1, 1);
	EXPECT_EQ(QUORBootBackupPatch(&a, 1), -1);
	EXPECT_TRUE(log.Has("fail to create quorb@ckup."));
}

PATCHINFO BackupEntry(const char *name, int required = 0)
{
	PATCHINFO e{};
	e.part = e.file = name;
	e.fneedupdate = 1;
	e.required = required;
	return e;
}

// A copy that is not the image whole fails the backup, also of an optional
// image; a stale copy of an image the partition lacks goes, so the restore
// removes the image instead of putting the stale copy back.
TEST(BootBackupPatch, FailsWithoutAWholeCopy)
{
	const std::string big(64 * 1024, 'b');
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		void (*before)();
		int result;
		std::map<std::string, std::string> backups; // after a backup that succeeded
	} cases[] = {
		{"volume full",
		 [] { ASSERT_EQ(mount("tmpfs", kBackupDir, "tmpfs", 0, "size=16k"), 0); },
		 -1,
		 {}},
		{"copy cut short without an error", [] { harness::WriteText("/run/cp.short", ""); }, -1, {}},
		{"stale copy of an image the partition lacks",
		 [] { harness::WriteText(Path(kBackupDir, "x"), "stale x"); },
		 0,
		 {{"a", big}, {kSetMarker, "a\nx\nchecksum.quor\n"}}},
		{"stale copy of an image the partition holds",
		 [] { harness::WriteText(Path(kBackupDir, "a"), "stale a"); },
		 0,
		 {{"a", big}, {kSetMarker, "a\nx\nchecksum.quor\n"}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		MakePatch({});
		MakeBootMnt({{"a", big}});
		fs::remove_all(kBackupDir);
		fs::create_directories(kBackupDir);
		remove("/run/cp.short");
		c.before();
		PATCHINFO table[] = {BackupEntry("a"), BackupEntry("x")};

		EXPECT_EQ(QUORBootBackupPatch(table, 2), c.result);

		if (c.result == 0) {
			EXPECT_TRUE(BackupFiles(kBackupDir) == c.backups);
			MakeBootMnt({{"a", "new a"}, {"x", "new x"}});
			EXPECT_EQ(QUORBootRestorePatch(table, 2), 0);
			EXPECT_TRUE(Files(kBootMnt) == (std::map<std::string, std::string>{{"a", big}}))
				<< "not the old image alone";
		} else {
			EXPECT_TRUE(log.Has("fail to backup images. cp -f /tmp/bootmnt/a /run/volume1/quorb@ckup"));
			EXPECT_FALSE(Exists(Path(kBackupDir, kSetMarker)));
		}
		umount(kBackupDir);
	}
}

// A run stopped after its backup (killed while installing) leaves a complete
// set: the next run keeps it and never copies the half-installed images or
// the manifest the install rewrote over it. A set that is not complete, or
// that a finished run retired, is taken anew.
TEST(BootBackupPatch, CompleteSetOfAnEarlierRunIsKept)
{
	using FileMap = std::map<std::string, std::string>;
	const FileMap old = {{"a", "old a"}, {"b", "old b"}, {"checksum.quor", "old manifest"}};
	auto backups = [](FileMap files, const char *marker) {
		files[kSetMarker] = marker;
		return files;
	};
	const FileMap kept = backups(old, "a\nb\nc\nchecksum.quor\n");
	struct {
		const char *name;
		std::vector<std::string> first; // images the first run backed up
		void (*between)();              // what else the first run left
		FileMap partition;               // the boot partition as it left it
		FileMap backups;
	} cases[] = {
		{"killed while installing",
		 {"a", "b", "c"},
		 [] {},
		 {{"a", "half a"}, {"b", "new b"}, {"c", "new c"}, {"checksum.quor", "new manifest"}},
		 kept},
		// b was not the first run's to touch: its copy is taken now.
		{"first run covered fewer images",
		 {"a"},
		 [] {},
		 {{"a", "half a"}, {"b", "old b"}, {"checksum.quor", "new manifest"}},
		 backups(old, "a\nchecksum.quor\nb\nc\n")},
		{"killed while copying", {}, [] { harness::WriteText(Path(kBackupDir, "a"), "cut"); }, old, kept},
		{"retired by a finished run",
		 {"a", "b", "c"},
		 [] { UPDTBootBackupRetire(); },
		 {{"a", "new a"}, {"b", "new b"}, {"c", "new c"}, {"checksum.quor", "new manifest"}},
		 backups({{"a", "new a"}, {"b", "new b"}, {"c", "new c"}, {"checksum.quor", "new manifest"}},
			 "a\nb\nc\nchecksum.quor\n")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		MakePatch({});
		fs::remove_all(kBackupDir);
		fs::create_directories(kBackupDir);
		MakeBootMnt(old);
		std::vector<PATCHINFO> first;
		for (const auto &name : c.first)
			first.push_back(BackupEntry(name.c_str()));
		if (!first.empty()) {
			ASSERT_EQ(QUORBootBackupPatch(first.data(), static_cast<int>(first.size())), 0);
		}
		c.between();
		MakeBootMnt(c.partition);

		PATCHINFO table[] = {BackupEntry("a"), BackupEntry("b"), BackupEntry("c")};
		EXPECT_EQ(QUORBootBackupPatch(table, 3), 0);
		EXPECT_EQ(BackupFiles(kBackupDir), c.backups);
	}
}

bool LogContains(harness::LogCapture &log, const std::string &text)
{
	for (const auto &e : log.Entries())
		if (e.message.find(text) != std::string::npos)
			return true;
	return false;
}

// A set an earlier run left is reused only while it stands for what the
// partition held before the images on it now: a set of another system,
// partition or volume, of a chain of runs that has ended, or one older than
// an install that finished since, is taken anew; one that cannot be placed
// fails the backup and stays as it is.
TEST(BootBackupPatch, SetThatNoLongerStandsIsNotReused)
{
	using FileMap = std::map<std::string, std::string>;
	auto retaken = [](FileMap files) {
		files[kSetMarker] = "a\nchecksum.quor\n";
		return files;
	};
	// The partition after an install that finished: images and their manifest.
	auto installed = [] {
		MakeBootMnt({{"a", "new a"}});
		harness::WriteText(Path(kBootMnt, "checksum.quor"), ManifestLine(kBootMnt, "a") + "\n");
	};
	auto cutShort = [] { MakeBootMnt({{"a", "half a"}, {"checksum.quor", "new manifest"}}); };
	auto replaceInMarker = [](const std::string &from, const std::string &to) {
		const std::string path = Path(kBackupDir, kSetMarker);
		std::string text = harness::ReadText(path);
		size_t at = text.find(from);
		ASSERT_NE(at, std::string::npos) << text;
		harness::WriteText(path, text.replace(at, from.size(), to));
	};
	struct {
		const char *name;
		std::function<void()> before;  // ahead of the first backup
		std::function<void()> between; // after it
		std::function<void()> partition;
		const char *source; // what the partition is mounted from
		int result;
		const char *message;
	} cases[] = {
		{"another system installed since", [] {},
		 [] {
			 harness::WriteText("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"3\"\n"
								     "buildphase=\"0\"\nproductversion=\"6.3\"\n"
								     "buildnumber=\"8100\"\n");
		 },
		 cutShort, "bootpart", 0, "was saved from another system"},
		{"another partition", [] {}, [] {}, cutShort, "otherpart", 0, "was saved from another partition"},
		{"another volume", [] {}, [=] { replaceInMarker("volume=/run/volume1\n", "volume=/run/volume2\n"); },
		 cutShort, "bootpart", 0, "was saved for another volume"},
		{"an install finished since", [] {}, [] {}, installed, "bootpart", 0,
		 "is older than the images installed on [/tmp/bootmnt] since"},
		{"no record", [] {}, [] { harness::WriteText(Path(kBackupDir, kSetMarker), "a\nchecksum.quor\n"); },
		 cutShort, "bootpart", -1, "does not say which system it saved"},
		{"recorded from an unreadable system", [] { remove("/etc.defaults/VERSION"); }, [] { WriteIdentities(); },
		 cutShort, "bootpart", -1, "does not say which system it saved"},
		{"installed system unreadable now", [] {}, [] { remove("/etc.defaults/VERSION"); }, cutShort, "bootpart",
		 -1, "cannot be read"},
		// A run of the chain that took the set succeeded since.
		{"its runs ended", [] {}, [] { UPDTChainEnd(); }, cutShort, "bootpart", 0, "that has ended since"},
		{"its runs unknown", [] {}, [] { harness::WriteText(Path(kPatchDir, UPDT_CHAIN_FILE), "short"); }, cutShort,
		 "bootpart", -1, "/" UPDT_CHAIN_FILE " cannot be read"},
	};
	harness::LogCapture log("/dev/log");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		MakePatch({});
		fs::remove_all(kBackupDir);
		MakeBootMnt({{"a", "old a"}, {"checksum.quor", "old manifest"}});
		c.before();
		PATCHINFO a = BackupEntry("a");
		ASSERT_EQ(QUORBootBackupPatch(&a, 1), 0);
		c.between();
		c.partition();
		if (std::string(c.source) != "bootpart") {
			auto files = Files(kBootMnt);
			MakeBootMnt(files, c.source);
		}
		const auto before = Files(kBackupDir);

		EXPECT_EQ(QUORBootBackupPatch(&a, 1), c.result);
		EXPECT_TRUE(LogContains(log, c.message)) << c.message;
		if (c.result == 0) {
			EXPECT_EQ(BackupFiles(kBackupDir), retaken(Files(kBootMnt)));
		} else {
			EXPECT_TRUE(log.Has("cannot tell whether the backup set in /run/volume1/quorb@ckup may be put back; "
					    "it is left as it is"));
			EXPECT_EQ(Files(kBackupDir), before);
		}
	}
}

struct InstallRow {
	const char *name;
	int emmc;
	int small;
	std::vector<std::string> inPatch;  // images the patch holds
	std::vector<std::string> listed;   // images with a manifest line
	int result;
	std::vector<std::string> replaced; // images on the partition from the patch
	std::vector<std::string> removed;  // images gone from the partition
	std::vector<std::string> manifest; // names of the new manifest's lines; empty: the old one
	const char *message;
};

// The patch manifest lists the images out of table order, with lines that a
// case-sensitive or pattern match would take or miss.
TEST(BootInstallPatch, CopiesOrRemovesImagesAndWritesTheirManifestLines)
{
	const std::vector<std::string> all = {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz"};
	const std::vector<std::string> listedAll = {"quorhdpack_img.txz", "hda1.tgz", "indexdb.txz"};
	InstallRow rows[] = {
		{"boot device without eMMC boot", 0, 0, all, listedAll, 0, {"indexdb.txz", "quorhdpack_img.txz"},
		 {"hda1.tgz"}, {"indexdb.txz", "quorhdpack_img.txz"}, nullptr},
		{"eMMC boot", 1, 0, all, listedAll, 0, all, {}, all, nullptr},
		{"small update keeps the old manifest", 1, 1, all, {}, 0, all, {}, {}, nullptr},
		{"optional image missing", 1, 0, {"hda1.tgz", "quorhdpack_img.txz"}, listedAll, 0,
		 {"hda1.tgz", "quorhdpack_img.txz"}, {}, {"hda1.tgz", "quorhdpack_img.txz"}, nullptr},
		{"image without a manifest line", 1, 0, all, {"hda1.tgz", "indexdb.txz"}, -1, {"hda1.tgz", "indexdb.txz"},
		 {}, {}, "Fail to get checksum. [/bin/grep -i quorhdpack_img.txz checksum.quor >> /tmp/checksum.quor.tmp]"},
	};
	harness::LogCapture log("/dev/log");
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		log.Clear();
		Patch patch;
		for (const auto &name : r.inPatch)
			patch.images[name] = "new " + name + std::string(1000, 'n');
		patch.listed = r.listed;
		// A pattern would also take this line.
		patch.extraLines = {"1 2 indexdb-txz 3 4"};
		auto lines = MakePatch(patch);
		if (lines.count("hda1.tgz")) {
			// The image's line written in capitals still counts as its own.
			std::string &hda = lines["hda1.tgz"];
			hda.replace(hda.find("hda1.tgz"), 8, "HDA1.TGZ");
			std::string text = harness::ReadText(Path(kPatchDir, "checksum.quor"));
			text.replace(text.find("hda1.tgz"), 8, "HDA1.TGZ");
			harness::WriteText(Path(kPatchDir, "checksum.quor"), text);
		}
		MakeBootMnt({{"hda1.tgz", "old hda1"}, {"indexdb.txz", "old indexdb"}, {"checksum.quor", "old manifest\n"}});
		gSupportEmmcBoot = r.emmc;
		PATCHINFO table[3];
		int count = 0;
		LoadBootImageSet(table, &count);
		ASSERT_EQ(QUORBootInitPatch(table, count), 0);
		remove(kDumpCalls);

		EXPECT_EQ(QUORBootInstallPatch(table, count, r.small), r.result);

		auto files = Files(kBootMnt);
		for (const auto &name : r.replaced)
			EXPECT_EQ(files[name], "new " + name + std::string(1000, 'n')) << name;
		for (const auto &name : r.removed)
			EXPECT_FALSE(Exists(Path(kBootMnt, name))) << name;
		if (std::find(r.inPatch.begin(), r.inPatch.end(), "indexdb.txz") == r.inPatch.end()) {
			EXPECT_EQ(files["indexdb.txz"], "old indexdb");
		}
		std::string manifest;
		for (const auto &name : r.manifest)
			manifest += lines[name] + "\n";
		EXPECT_EQ(files["checksum.quor"], r.manifest.empty() ? "old manifest\n" : manifest);
		if (r.result == 0) {
			// The status dump around the sync.
			EXPECT_EQ(Lines(kDumpCalls), (std::vector<std::string>{"dump DState", "dump DState"}));
		} else {
			EXPECT_TRUE(log.Has(r.message));
			EXPECT_FALSE(Exists(kDumpCalls));
		}
	}
	gSupportEmmcBoot = 0;
}

TEST(BootInstallPatch, UnreadableIdentityIsItsErrorNumber)
{
	Patch patch{{{"indexdb.txz", "new"}}, {"indexdb.txz"}, {}};
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		const char *remove;
		int result;
		const char *message;
	} cases[] = {
		{"patch VERSION missing", "/run/patch/VERSION", 7, "Failed to get patch (/run/patch) info"},
		{"system settings missing", "/etc.defaults/quorinfo.conf", 8, "Failed to get sys (/) info"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		MakePatch(patch);
		MakeBootMnt({{"indexdb.txz", "old"}});
		remove(c.remove);
		PATCHINFO table[3];
		int count = 0;
		LoadBootImageSet(table, &count);
		ASSERT_EQ(QUORBootInitPatch(table, count), 0);
		EXPECT_EQ(QUORBootInstallPatch(table, count, 0), c.result);
		EXPECT_TRUE(log.Has(c.message));
		EXPECT_EQ(harness::ReadText(Path(kBootMnt, "indexdb.txz")), "old");
	}
}

// The scratch manifest in /tmp is made anew; what was planted at its name is
// neither followed nor written. Another user's directory with entries is not
// removed as root: the install fails.
TEST(BootInstallPatch, PlantedScratchManifestIsNotFollowed)
{
	harness::LogCapture log("/dev/log");
	using harness::Planted;
	const struct {
		const char *name;
		Planted what;
		harness::Planting how;
		int result;
	} cases[] = {
		{"link to a file of another", Planted::Link, {.other = "/run/victim"}, 0},
		{"dangling link", Planted::Link, {.other = "/run/created-by-follow"}, 0},
		{"stale file of another user", Planted::File, {.mode = 0666, .owner = 1000, .text = "stale line\n"}, 0},
		{"empty directory", Planted::Directory, {.mode = 0777, .owner = 1000}, 0},
		{"directory with entries", Planted::Directory, {.mode = 0777, .owner = 1000}, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		auto lines = MakePatch({{{"indexdb.txz", "new"}}, {"indexdb.txz"}, {}});
		MakeBootMnt({});
		harness::WriteText("/run/victim", "victim\n");
		fs::remove_all(kScratch);
		ASSERT_NO_FATAL_FAILURE(harness::Plant(kScratch, c.what, c.how));
		if (c.what == Planted::Directory && c.result != 0)
			harness::WriteText(std::string(kScratch) + "/kept", "user\n");
		PATCHINFO table[3];
		int count = 0;
		LoadBootImageSet(table, &count);
		ASSERT_EQ(QUORBootInitPatch(table, count), 0);
		EXPECT_EQ(QUORBootInstallPatch(table, count, 0), c.result);
		EXPECT_EQ(harness::ReadText("/run/victim"), "victim\n");
		EXPECT_FALSE(Exists("/run/created-by-follow"));
		if (c.result == 0) {
			EXPECT_EQ(harness::ReadText(Path(kBootMnt, "checksum.quor")), lines["indexdb.txz"] + "\n");
			struct stat st;
			ASSERT_EQ(lstat(kScratch, &st), 0);
			EXPECT_TRUE(S_ISREG(st.st_mode));
			EXPECT_EQ(st.st_uid, 0u);
			EXPECT_EQ(st.st_mode & 07777, 0600u);
		} else {
			EXPECT_TRUE(log.Has("Fail to get checksum. [/bin/grep -i indexdb.txz checksum.quor >> "
					    "/tmp/checksum.quor.tmp]"));
			EXPECT_FALSE(Exists(Path(kBootMnt, "checksum.quor")));
		}
	}
}

// With no manifest line to write the driver made no scratch manifest, so
// whatever stands at its name is another's and must not become the boot
// partition's manifest.
TEST(BootInstallPatch, ScratchPlantedLaterIsNotCopied)
{
	MakePatch({{{"hda1.tgz", "new hda1"}}, {"hda1.tgz"}, {}});
	MakeBootMnt({{"hda1.tgz", "old hda1"}, {"checksum.quor", "old manifest\n"}});
	harness::WriteText("/run/victim", "victim\n");
	gSupportEmmcBoot = 0;
	PATCHINFO table[3];
	int count = 0;
	LoadBootImageSet(table, &count);
	ASSERT_EQ(QUORBootInitPatch(table, count), 0);
	EXPECT_EQ(QUORBootInstallPatch(table, count, 0), 0);
	EXPECT_FALSE(Exists(Path(kBootMnt, "hda1.tgz")));
	EXPECT_EQ(harness::ReadText(Path(kBootMnt, "checksum.quor")), "old manifest\n");
}

TEST(BootRestorePatch, PutsBackupsBackAndRemovesImagesWithout)
{
	MakePatch({});
	harness::LogCapture log("/dev/log");
	auto entry = [](const char *name, int need) {
		PATCHINFO e{};
		e.part = e.file = name;
		e.fneedupdate = need;
		return e;
	};
	// The failing entry comes first: the others are still restored. Neither
	// on the partition nor in the set, "absent" is as the set found it.
	PATCHINFO table[] = {entry("stuck", 1), entry("backed", 1), entry("unbacked", 1), entry("kept", 0),
			     entry("absent", 1)};
	MakeBootMnt({{"backed", "new backed"}, {"unbacked", "new unbacked"}, {"kept", "new kept"},
		     {"stuck/file", "x"}});
	fs::create_directories(kBackupDir);
	harness::WriteText(Path(kBackupDir, "backed"), "old backed");
	harness::WriteText(Path(kBackupDir, "kept"), "old kept");

	EXPECT_EQ(QUORBootRestorePatch(table, 5), -1);
	EXPECT_EQ(Files(kBootMnt),
		  (std::map<std::string, std::string>{{"backed", "old backed"}, {"kept", "new kept"}}));
	EXPECT_TRUE(fs::exists(Path(kBootMnt, "stuck/file")));
	for (const char *message : {
		     "Restoring [stuck]",
		     "Removing file [/tmp/bootmnt/stuck], result[-1]",
		     "Restore [stuck] fail, remove it from quorboot",
		     "Copying file [/run/volume1/quorb@ckup/backed] as [/tmp/bootmnt/backed], result[0]",
		     "Removing file [/tmp/bootmnt/unbacked], result[0]",
		     "Skip restoring [kept]",
		     "Removing file [/tmp/bootmnt/absent], result[0]",
	     })
		EXPECT_TRUE(log.Has(message)) << message;
	for (const char *name : {"unbacked", "absent"})
		EXPECT_FALSE(log.Has("Restore [" + std::string(name) + "] fail, remove it from quorboot")) << name;

	log.Clear();
	MakeBootMnt({{"backed", "new backed"}});
	EXPECT_EQ(QUORBootRestorePatch(table + 1, 1), 0);
	EXPECT_EQ(harness::ReadText(Path(kBootMnt, "backed")), "old backed");
}

// The manifest goes back with the images it describes, and only with them.
TEST(BootRestorePatch, PutsTheManifestBackWithTheImages)
{
	MakePatch({});
	struct {
		const char *name;
		int need;           // the image's fneedupdate
		const char *backup; // the manifest's copy; nullptr: the partition had none
		const char *after;  // the partition's manifest after; nullptr: none
	} cases[] = {
		{"copy of the old manifest", 1, "old manifest\n", "old manifest\n"},
		{"partition had none", 1, nullptr, nullptr},
		{"no image restored", 0, "old manifest\n", "new manifest\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove_all(kBackupDir);
		fs::create_directories(kBackupDir);
		harness::WriteText(Path(kBackupDir, "a"), "old a");
		if (c.backup)
			harness::WriteText(Path(kBackupDir, "checksum.quor"), c.backup);
		MakeBootMnt({{"a", "new a"}, {"checksum.quor", "new manifest\n"}});
		PATCHINFO a = BackupEntry("a");
		a.fneedupdate = c.need;

		EXPECT_EQ(QUORBootRestorePatch(&a, 1), 0);
		EXPECT_EQ(Exists(Path(kBootMnt, "checksum.quor")), c.after != nullptr);
		if (c.after) {
			EXPECT_EQ(harness::ReadText(Path(kBootMnt, "checksum.quor")), c.after);
		}
	}
}

TEST(BootSyncCmd, SyncBetweenTwoStatusDumps)
{
	harness::LogCapture log("/dev/log");
	struct {
		int dump;
		const char *syncExit;
		std::vector<std::string> calls;
	} cases[] = {
		{1, "0", {"dump DState", "sync ", "dump DState"}},
		{0, "0", {"sync "}},
		// Only a sync that could not be run fails the step.
		{1, "3", {"dump DState", "sync ", "dump DState"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.dump) + " exit " + c.syncExit);
		remove(kDumpCalls);
		harness::WriteText("/run/sync.exit", c.syncExit);
		EXPECT_EQ(QUORSyncCmd(c.dump), 0);
		EXPECT_EQ(Lines(kDumpCalls), c.calls);
	}
	EXPECT_TRUE(log.Entries().empty());
}

TEST(BootVerifyPatch, ChecksTheDirectoryAgainstItsManifest)
{
	auto lines = MakePatch({{{"indexdb.txz", "new image"}}, {"indexdb.txz"}, {}});
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		std::string manifest; // "": none
		int result;
	} cases[] = {
		{"matching", lines["indexdb.txz"] + "\n", 0},
		{"other size", "1 2 indexdb.txz 3 4\n", -1},
		{"no manifest", "", -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		MakeBootMnt({{"indexdb.txz", "new image"}});
		if (!c.manifest.empty())
			harness::WriteText(Path(kBootMnt, "checksum.quor"), c.manifest);
		EXPECT_EQ(QUORBootVerifyPatch(kBootMnt), c.result);
		EXPECT_EQ(log.Has("fail to copy checksum file."), c.result != 0);
	}
}

} // namespace
