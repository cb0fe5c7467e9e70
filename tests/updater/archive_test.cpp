#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "qlibc/cksum.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_chain_internal.h"
#include "updater_size_internal.h"

HARNESS_SANDBOX_BINDS(TEST_TOOLS_DIR "/cksum", "/usr/bin/cksum", TEST_TOOLS_DIR "/cksum",
		      "/usr/libexec/quortest/cksum");

namespace {

using harness::ReadText;
using harness::WriteText;

constexpr const char *kPatch = "/tmp/patch";
constexpr const char *kVol = "/volume1";
// A patch directory on the volume's own file system: its files are moved (renamed)
// into the staging directory, not copied, and the staging directory then holds
// the patch's only copy.
constexpr const char *kPatchOnVolume = "/volume1/patch";
// Where the helpers below put and look for the patch.
std::string gPatch = kPatch;
constexpr const char *kOldManifest = "1 2 QuorUpgrade.tar 3 4\n";

// SecondName: a good archive that has another name as well.
enum class Archive { None, Good, Corrupt, Dummy, SecondName };
// Given: the row's four sizes; ShortOfRoom / JustRoom: sizes whose sum leaves the
// measured free space exactly 10239 / 10240 KB above the need.
enum class Sizes { Given, ShortOfRoom, JustRoom };
// What the volume holds before the call, besides an old SAS firmware tool.
// The Target* and Manifest* states plant something at the decompressor's target or
// at the manifest: a link to a file outside the volume, a second name of a file
// on the volume, a FIFO, another user's file, or root's file others may write.
enum class Before {
	Fresh,
	Stale,
	PackagesBlocked,
	ManifestLink,
	ManifestHardLink,
	TargetLink,
	TargetHardLink,
	TargetFifo,
	ManifestOtherOwner,
	TargetOtherOwner,
	ManifestOpenToOthers,
	TargetOpenToOthers,
};
enum class Put { Nothing, Unpacked, Packed };

struct Row {
	const char *name;
	unsigned long long volumeKB;
	Archive archive;
	int decompress;
	Sizes sizes;
	long long given[4]; // extractsize, packageextractsize, indexdbextractsize, quorhdpackimgextractsize
	const char *xz;     // script standing at /usr/bin/xz, or nullptr for the real one
	const char *cksum;  // script standing at /usr/bin/cksum, or nullptr for the stand-in
	Before before;
	int result;
	Put put;
	const char *log;  // a message logged ("{need}" and "{free}" filled in), or nullptr
	const char *seen; // what the xz script found in the progress file halfway, or nullptr
};

// Writes half of its output, waits past two progress records written after
// that (the second was measured with the half in place, however slowly the
// polls come), notes the progress record and writes the rest: 1 MiB in all.
constexpr const char *kSlowXz = "#!/bin/sh\n"
				"head -c 524288 /dev/zero\n"
				"for poll in 1 2; do\n"
				"	was=$(stat -c %y /tmp/update.progress 2>/dev/null)\n"
				"	while [ \"$(stat -c %y /tmp/update.progress 2>/dev/null)\" = \"$was\" ]; do\n"
				"		sleep 0.01\n"
				"	done\n"
				"done\n"
				"flock -s /tmp/update.progress cp /tmp/update.progress /tmp/seen\n"
				"head -c 524288 /dev/zero\n";
constexpr const char *kKilledXz = "#!/bin/sh\nprintf partial\nkill -9 $$\n";
constexpr const char *kFailingCksum = "#!/bin/sh\nexit 1\n";
constexpr const char *kSilentCksum = "#!/bin/sh\nexit 0\n";
constexpr const char *kCksumExits3 = "#!/bin/sh\nexit 3\n";

// The decompressor's target is in the run's staging directory.
constexpr const char *kXzFail = "UPDTExecute(/usr/bin/xz -cd -- /tmp/patch/hda1.tgz > /volume1/QuorUpgradeStaging.";

const Row kRows[] = {
	{"NoArchive", 8192, Archive::None, 0, Sizes::Given, {0, 1, 1, 1}, nullptr, nullptr, Before::Fresh, 0,
	 Put::Nothing, nullptr, nullptr},
	// The patch announces an archive it does not hold: nothing is moved.
	{"AnnouncedArchiveMissing", 8192, Archive::None, 0, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::Fresh, -1, Put::Nothing, "/tmp/patch/hda1.tgz is missing, the patch announces 1000 KB", nullptr},
	{"ArchiveHasASecondName", 8192, Archive::SecondName, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::Fresh, -1, Put::Nothing, "/tmp/patch/hda1.tgz cannot be used", nullptr},
	// The moved archive is the patch's only copy: it goes back.
	{"MovedArchiveCksumFails", 8192, Archive::Good, 0, Sizes::Given, {0, 0, 0, 0}, nullptr, kFailingCksum,
	 Before::Fresh, -1, Put::Nothing, "cksum of QuorUpgrade.tar.gz failed, status 1", nullptr},
	{"ForcedUnpackOnSmallVolume", 4096, Archive::Good, 1, Sizes::Given, {10000000, 1, 1, 1}, nullptr, nullptr,
	 Before::Fresh, 0, Put::Unpacked, "Decompress hda1.tgz to QuorUpgrade.tar", nullptr},
	{"ShortOfRoomByOneKB", 16384, Archive::Good, 0, Sizes::ShortOfRoom, {}, nullptr, nullptr, Before::Fresh, 0,
	 Put::Packed, "Require {need} KB > free space {free} KB", nullptr},
	{"JustEnoughRoom", 16384, Archive::Good, 0, Sizes::JustRoom, {}, nullptr, nullptr, Before::Fresh, 0,
	 Put::Unpacked, nullptr, nullptr},
	{"ZeroSizes", 8192, Archive::Good, 0, Sizes::Given, {0, 0, 0, 0}, nullptr, nullptr, Before::Fresh, 0,
	 Put::Packed, "Bad parameters 0", nullptr},
	{"NegativeSum", 8192, Archive::Good, 0, Sizes::Given, {-5, 3, 1, 0}, nullptr, nullptr, Before::Fresh, 0,
	 Put::Packed, "Bad parameters -1", nullptr},
	{"MoveFailsOnFullVolume", 64, Archive::Good, 0, Sizes::Given, {0, 0, 0, 0}, nullptr, nullptr,
	 Before::Fresh, -1, Put::Nothing,
	 "UPDTExecute(/bin/cp -a -T -- /tmp/patch/hda1.tgz /volume1/QuorUpgradeStaging.", nullptr},
	{"CorruptArchive", 8192, Archive::Corrupt, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr, Before::Stale,
	 -1, Put::Nothing, kXzFail, nullptr},
	{"KilledDecompressor", 8192, Archive::Dummy, 1, Sizes::Given, {1000, 1, 1, 1}, kKilledXz, nullptr,
	 Before::Stale, -1, Put::Nothing, kXzFail, nullptr},
	{"FailingCksum", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, kFailingCksum,
	 Before::Stale, -1, Put::Nothing, "cksum of QuorUpgrade.tar failed, status 1", nullptr},
	// The tool's exit status is logged, not the wait status.
	{"CksumExitStatusLogged", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, kCksumExits3,
	 Before::Stale, -1, Put::Nothing, "cksum of QuorUpgrade.tar failed, status 3", nullptr},
	{"CksumPrintsNothing", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, kSilentCksum,
	 Before::Stale, -1, Put::Nothing, "cksum of QuorUpgrade.tar failed, status 0", nullptr},
	// What someone planted under a final name is set aside whole when the set
	// goes in: the set's files are written in the staging directory, and what
	// a planted name points at is never written.
	{"ManifestIsALink", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::ManifestLink, 0, Put::Unpacked, nullptr, nullptr},
	{"ManifestHasASecondName", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::ManifestHardLink, 0, Put::Unpacked, nullptr, nullptr},
	{"TargetIsALink", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetLink, 0, Put::Unpacked, nullptr, nullptr},
	{"TargetHasASecondName", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetHardLink, 0, Put::Unpacked, nullptr, nullptr},
	{"TargetIsAFifo", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetFifo, 0, Put::Unpacked, nullptr, nullptr},
	{"ManifestOfAnotherUser", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::ManifestOtherOwner, 0, Put::Unpacked, nullptr, nullptr},
	{"TargetOfAnotherUser", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetOtherOwner, 0, Put::Unpacked, nullptr, nullptr},
	{"ManifestOpenToOthers", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::ManifestOpenToOthers, 0, Put::Unpacked, nullptr, nullptr},
	{"TargetOpenToOthers", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetOpenToOthers, 0, Put::Unpacked, nullptr, nullptr},
	// The old set's file where the packages tree goes is replaced as well.
	{"PackagesReplaceAFileInTheWay", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::PackagesBlocked, 0, Put::Unpacked, nullptr, nullptr},
	{"ProgressWhileUnpacking", 8192, Archive::Dummy, 1, Sizes::Given, {1024, 1, 1, 1}, kSlowXz, nullptr,
	 Before::Fresh, 0, Put::Unpacked, nullptr, "C:35:"},
	{"ProgressWithoutExtractSize", 8192, Archive::Dummy, 1, Sizes::Given, {0, 0, 0, 0}, kSlowXz, nullptr,
	 Before::Fresh, 0, Put::Unpacked, nullptr, "C:0:"},
};

void PrintTo(const Row &r, std::ostream *os)
{
	*os << r.name;
}

const Row *RowNamed(const std::string &test)
{
	std::string name = test.substr(test.rfind('/') + 1);
	for (const Row &r : kRows)
		if (name == r.name)
			return &r;
	return nullptr;
}

bool Exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

void Replace(std::string &s, const std::string &what, const std::string &with)
{
	size_t at = s.find(what);
	if (at != std::string::npos)
		s.replace(at, what.size(), with);
}

const char *const kUpgradeNames[] = {"QuorUpgrade.tar",        "QuorUpgrade.tar.gz",
				     "QuorUpgradePackages",    "QuorUpgradeIndexdb.txz",
				     "QuorUpgradeQuorhdpackImg.txz", "sas_fw_upgrade_tool"};

constexpr const char *kPatchVersion = "majorversion=\"6\"\nminorversion=\"3\"\nbuildphase=\"0\"\n"
				      "productversion=\"6.3\"\nbuildnumber=\"8100\"\nunique=\"quor_x86\"\n"
				      "extractsize=\"1000\"\npackageextractsize=\"1\"\n"
				      "indexdbextractsize=\"1\"\nquorhdpackimgextractsize=\"1\"\n";
constexpr const char *kSystemVersion = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
				       "productversion=\"6.2\"\nbuildnumber=\"8000\"\n";

// The installed system and the patch directory with its package files and,
// as the row asks, hda1.tgz; the unpacked archive's bytes go to /tmp/expected.tar.
void MakePatch(Archive archive)
{
	// A fresh unit: no change of an earlier case's directory stands.
	std::filesystem::remove_all("/etc/quorupdate");
	WriteText("/etc.defaults/quorinfo.conf", "unique=\"quor_x86\"\n");
	WriteText("/etc.defaults/VERSION", kSystemVersion);
	WriteText(gPatch + "/VERSION", kPatchVersion);
	WriteText(gPatch + "/packages/base.qpkg", "package");
	WriteText(gPatch + "/indexdb.txz", "indexdb");
	WriteText(gPatch + "/quorhdpack_img.txz", "hdpack");
	WriteText(gPatch + "/sas_fw_upgrade_tool/new", "new tool");
	const std::string tgz = gPatch + "/hda1.tgz";
	switch (archive) {
	case Archive::None:
		break;
	case Archive::Good:
	case Archive::SecondName:
		WriteText("/tmp/src/etc/text", harness::PseudoText(300 * 1024, 7));
		WriteText("/tmp/src/bin/tool", harness::PseudoText(4000, 11), 0755);
		ASSERT_EQ(system(("tar -cf /tmp/expected.tar -C /tmp/src . && xz -c /tmp/expected.tar > " + tgz).c_str()),
			  0);
		if (archive == Archive::SecondName) {
			ASSERT_EQ(link(tgz.c_str(), "/tmp/second.tgz"), 0);
		}
		break;
	case Archive::Corrupt:
		WriteText(tgz, "\xFD" "7zXZ not really" + harness::PseudoText(5000, 3));
		break;
	case Archive::Dummy:
		WriteText(tgz, "read by no one");
		break;
	}
}

// The file a planted name points at, or nullptr: hard links need the volume's own file system.
const char *VictimOf(Before before)
{
	switch (before) {
	case Before::ManifestLink:
	case Before::TargetLink:
		return "/tmp/victim";
	case Before::ManifestHardLink:
	case Before::TargetHardLink:
		return "/volume1/victim";
	default:
		return nullptr;
	}
}

void PrepareVolume(Before before)
{
	using harness::Planted;
	constexpr const char *kManifest = "/volume1/checksum.quor", *kTarget = "/volume1/QuorUpgrade.tar";
	WriteText(std::string(kVol) + "/sas_fw_upgrade_tool/old", "old tool");
	switch (before) {
	case Before::Fresh:
		break;
	case Before::Stale:
		for (const char *name : kUpgradeNames)
			WriteText(std::string(kVol) + "/" + name + (strstr(name, "Packages") || strstr(name, "sas_fw") ? "/old" : ""),
				  "stale");
		WriteText(std::string(kVol) + "/checksum.quor", kOldManifest);
		break;
	case Before::PackagesBlocked:
		// A file cannot be replaced by a directory.
		WriteText(std::string(kVol) + "/QuorUpgradePackages", "in the way");
		break;
	case Before::ManifestLink:
	case Before::TargetLink:
		WriteText(VictimOf(before), "precious\n");
		return harness::Plant(before == Before::ManifestLink ? kManifest : kTarget, Planted::Link,
				      {.other = VictimOf(before)});
	case Before::ManifestHardLink:
	case Before::TargetHardLink:
		WriteText(VictimOf(before), "precious\n");
		return harness::Plant(before == Before::ManifestHardLink ? kManifest : kTarget, Planted::SecondName,
				      {.other = VictimOf(before)});
	case Before::TargetFifo:
		return harness::Plant(kTarget, Planted::Fifo, {.mode = 0666});
	case Before::ManifestOtherOwner:
	case Before::TargetOtherOwner:
		return harness::Plant(before == Before::ManifestOtherOwner ? kManifest : kTarget, Planted::File,
				      {.owner = 1000, .text = "user's\n"});
	case Before::ManifestOpenToOthers:
		return harness::Plant(kManifest, Planted::File, {.mode = 0666, .text = kOldManifest});
	case Before::TargetOpenToOthers:
		return harness::Plant(kTarget, Planted::File, {.mode = 0666, .text = "stale"});
	}
}

long long FreeKB(const char *path)
{
	struct statfs fs;
	if (statfs(path, &fs) != 0)
		return -1;
	return static_cast<long long>(fs.f_bavail) * fs.f_bsize / 1024;
}

// Every file and directory under root, path: content (a directory's empty).
std::map<std::string, std::string> Tree(const std::string &root)
{
	std::map<std::string, std::string> files;
	std::error_code ec;
	for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
	     !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
		const std::string path = it->path().string();
		if (it->is_symlink())
			files[path] = "link";
		else if (it->is_regular_file())
			files[path] = ReadText(path);
		else
			files[path + "/"] = "";
	}
	return files;
}

// The staging directories on vol, by name, or "" when there is none.
std::string Staged(const std::string &vol = kVol)
{
	std::string names;
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator(vol, ec))
		if (e.path().filename().string().rfind("QuorUpgradeStaging.", 0) == 0)
			names += (names.empty() ? "" : " ") + e.path().string();
	return names;
}

// The manifest holds one line for name, and the volume verifies against it.
void ExpectManifestFor(const std::string &name)
{
	std::string text = ReadText(std::string(kVol) + "/checksum.quor");
	std::vector<std::string> lines = harness::SplitLines(text);
	ASSERT_EQ(lines.size(), 1u) << text;
	EXPECT_EQ(text.back(), '\n');
	char crc[32], size[32], path[256], sizeOffset[32], sample[32];
	ASSERT_EQ(sscanf(lines[0].c_str(), "%31s %31s %255s %31s %31s", crc, size, path, sizeOffset, sample), 5);
	EXPECT_EQ(std::string(path), name);
	EXPECT_EQ(QLIBCCksumCheckDir(kVol), 0);
}

// The set is in place under its final names, the patch's files with it, and
// no longer in the patch directory; no staging directory is left.
void ExpectPatchFilesMoved(const std::string &vol = kVol)
{
	EXPECT_EQ(ReadText(vol + "/QuorUpgradePackages/base.qpkg"), "package");
	EXPECT_FALSE(Exists(vol + "/QuorUpgradePackages/old"));
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb");
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeQuorhdpackImg.txz"), "hdpack");
	EXPECT_EQ(ReadText(vol + "/sas_fw_upgrade_tool/new"), "new tool");
	EXPECT_FALSE(Exists(vol + "/sas_fw_upgrade_tool/old"));
	EXPECT_FALSE(Exists(gPatch + "/packages"));
	EXPECT_FALSE(Exists(gPatch + "/indexdb.txz"));
	EXPECT_FALSE(Exists(gPatch + "/sas_fw_upgrade_tool"));
	EXPECT_EQ(Staged(vol), "");
}

// What MakePatch put in the patch directory is all there, hda1.tgz (when
// the patch had one) with the bytes tgz.
void ExpectPatchAsMade(const std::string &tgz)
{
	const std::string patch = gPatch;
	EXPECT_EQ(ReadText(patch + "/packages/base.qpkg"), "package");
	EXPECT_EQ(ReadText(patch + "/indexdb.txz"), "indexdb");
	EXPECT_EQ(ReadText(patch + "/quorhdpack_img.txz"), "hdpack");
	EXPECT_EQ(ReadText(patch + "/sas_fw_upgrade_tool/new"), "new tool");
	if (!tgz.empty()) {
		EXPECT_TRUE(ReadText(patch + "/hda1.tgz") == tgz);
	}
}

class ExtractPatch : public testing::TestWithParam<Row> {};

TEST_P(ExtractPatch, Rows)
{
	const Row &r = GetParam();
	harness::LogCapture log("/dev/log");
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	MakePatch(r.archive);
	PrepareVolume(r.before);
	const std::string tgzBytes = ReadText(std::string(kPatch) + "/hda1.tgz");
	ASSERT_EQ(mkdir("/tmp/elsewhere", 0755), 0);
	ASSERT_EQ(chdir("/tmp/elsewhere"), 0);

	PatchIdentity patch{};
	long long need = 0, freeKB = FreeKB(kVol);
	ASSERT_GT(freeKB, 0);
	if (r.sizes == Sizes::Given) {
		patch.extractsize = r.given[0];
		patch.packageextractsize = r.given[1];
		patch.indexdbextractsize = r.given[2];
		patch.quorhdpackimgextractsize = r.given[3];
	} else {
		need = freeKB - (r.sizes == Sizes::ShortOfRoom ? 10239 : 10240);
		ASSERT_GT(need, 3);
		patch.extractsize = need - 3;
		patch.packageextractsize = patch.indexdbextractsize = patch.quorhdpackimgextractsize = 1;
	}

	const auto before = Tree(kVol);
	EXPECT_EQ(UPDTExtractPatch(&patch, r.decompress), r.result);
	const std::string vol = kVol;
	// The volume's set as it found it, whatever the step did: only a
	// finished run puts its own in place.
	const auto after = Tree(kVol);
	for (const auto &[path, content] : before)
		if (path.find("QuorUpgradeStaging.") == std::string::npos) {
			EXPECT_TRUE(after.count(path) && after.at(path) == content) << path << " changed before the swap";
		}
	if (r.result == 0) {
		EXPECT_NE(Staged(), "");
		EXPECT_EQ(UPDTMovesEnd(), 0);
	}

	char cwd[PATH_MAX];
	ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
	EXPECT_STREQ(cwd, "/tmp/elsewhere");
	switch (r.put) {
	case Put::Unpacked:
		EXPECT_FALSE(Exists(vol + "/QuorUpgrade.tar.gz"));
		if (r.archive == Archive::Good) {
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
		} else {
			EXPECT_EQ(ReadText(vol + "/QuorUpgrade.tar"), std::string(1 << 20, '\0'));
		}
		ExpectManifestFor("QuorUpgrade.tar");
		break;
	case Put::Packed:
		EXPECT_FALSE(Exists(vol + "/QuorUpgrade.tar"));
		EXPECT_FALSE(Exists(std::string(kPatch) + "/hda1.tgz"));
		EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == tgzBytes);
		ExpectManifestFor("QuorUpgrade.tar.gz");
		break;
	case Put::Nothing:
		// A set without an archive has no manifest either; a stale one of
		// unknown origin stays when the step fails (below).
		EXPECT_EQ(Exists(vol + "/QuorUpgrade.tar"), r.before == Before::Stale);
		EXPECT_EQ(Exists(vol + "/QuorUpgrade.tar.gz"), r.before == Before::Stale);
		EXPECT_EQ(Exists(vol + "/checksum.quor"), r.before == Before::Stale);
		break;
	}
	if (r.result == 0) {
		// Root's own files, closed to others, whatever stood at their names.
		for (const char *name : {"/checksum.quor", "/QuorUpgrade.tar"}) {
			struct stat st;
			if (lstat((vol + name).c_str(), &st) != 0)
				continue;
			EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
			EXPECT_EQ(st.st_uid, 0u) << name;
			EXPECT_EQ(st.st_nlink, 1u) << name;
			EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
		}
		EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS).substr(0, 5), "C:70:");
		ExpectPatchFilesMoved();
	} else {
		// What the call wrote goes; what the volume held before stays as it
		// was: it is the set of a run that finished, or of unknown origin.
		for (const char *name : kUpgradeNames) {
			const bool held = strcmp(name, "sas_fw_upgrade_tool") == 0 || r.before == Before::Stale;
			EXPECT_EQ(Exists(vol + "/" + name), held) << name;
		}
		EXPECT_EQ(ReadText(vol + "/sas_fw_upgrade_tool/old"), r.before == Before::Stale ? "stale" : "old tool");
		if (r.before == Before::Stale) {
			EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "stale");
			EXPECT_EQ(ReadText(vol + "/QuorUpgrade.tar"), "stale");
		}
		EXPECT_EQ(Staged(), "");
		ExpectPatchAsMade(tgzBytes);
	}
	if (r.before == Before::Stale) {
		EXPECT_EQ(ReadText(vol + "/checksum.quor"), kOldManifest);
	}
	if (VictimOf(r.before)) {
		EXPECT_EQ(ReadText(VictimOf(r.before)), "precious\n");
	}
	if (r.log) {
		std::string text = r.log;
		Replace(text, "{need}", std::to_string(need + 10240));
		Replace(text, "{free}", std::to_string(freeKB));
		EXPECT_TRUE(log.HasPrefix(text)) << text;
	}
	if (r.seen) {
		EXPECT_EQ(ReadText("/tmp/seen").substr(0, strlen(r.seen)), r.seen);
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractPatch, testing::ValuesIn(kRows),
			 [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

TEST(ExtractPatchArguments, NoPatchIdentityCleansUp)
{
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	MakePatch(Archive::Dummy);
	PrepareVolume(Before::Stale);
	EXPECT_EQ(UPDTExtractPatch(nullptr, 1), -1);
	// No record shows a run of this patch put them there: they stay.
	for (const char *name : kUpgradeNames) {
		EXPECT_TRUE(Exists(std::string(kVol) + "/" + name)) << name;
	}
	EXPECT_EQ(ReadText(std::string(kVol) + "/checksum.quor"), kOldManifest);
	EXPECT_EQ(ReadText(std::string(kPatch) + "/hda1.tgz"), "read by no one");
}

// Output the caller has not flushed yet must not reach the decompressor's target.
TEST(ExtractPatchArguments, PendingOutputStaysOutOfTheArchive)
{
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	MakePatch(Archive::Good);
	PatchIdentity patch{};
	patch.extractsize = 1000;
	static char buf[4096];
	setvbuf(stdout, buf, _IOFBF, sizeof(buf));
	fputs("pending output\n", stdout);
	EXPECT_EQ(UPDTExtractPatch(&patch, 1), 0);
	fflush(stdout);
	setvbuf(stdout, nullptr, _IOLBF, 0);
	EXPECT_EQ(UPDTMovesEnd(), 0);
	EXPECT_TRUE(ReadText(std::string(kVol) + "/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
}

// The step writes the volume's manifest from the volume's directory and comes
// back to the very directory it left, even when another one stands at that
// directory's name by then: the run's patch files are named from there.
constexpr const char *kSwappingCksum = R"sh(#!/bin/sh
if [ -f /run/swap.cksum ]; then
	rm -f /run/swap.cksum
	mv /tmp/here /tmp/here.aside && mkdir /tmp/here
fi
exec /usr/libexec/quortest/cksum "$@"
)sh";

TEST(ExtractPatchSwappedWorkingDirectory, ComesBackToTheDirectoryItLeft)
{
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	MakePatch(Archive::Good);
	ASSERT_EQ(mkdir("/tmp/here", 0755), 0);
	ASSERT_EQ(chdir("/tmp/here"), 0);
	struct stat left;
	ASSERT_EQ(stat(".", &left), 0);
	WriteText("/run/swap.cksum", "");
	PatchIdentity patch{};

	EXPECT_EQ(UPDTExtractPatch(&patch, 0), 0);

	ASSERT_FALSE(Exists("/run/swap.cksum")) << "the stand-in never swapped the directory";
	struct stat now;
	ASSERT_EQ(stat(".", &now), 0);
	EXPECT_EQ(now.st_ino, left.st_ino);
	EXPECT_EQ(now.st_dev, left.st_dev);
}

// A roll-back after a successful archive step: what was moved out of the patch
// directory goes back there, never away; what was unpacked or copied goes
// with the staging directory.
TEST(CleanUpgradeFiles, MovesBackWhatCameFromThePatch)
{
	struct {
		const char *name;
		const char *patch;
		int decompress;
		bool nameTaken; // the patch directory has a new indexdb.txz by then
	} cases[] = {
		{"unpacked", kPatchOnVolume, 1, false},
		{"moved", kPatchOnVolume, 0, false},
		{"copied from another file system", kPatch, 0, false},
		{"name taken in the patch directory", kPatchOnVolume, 1, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		gPatch = c.patch;
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", c.patch);
		snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
		std::filesystem::remove_all(c.patch);
		std::filesystem::remove_all(std::string(kVol) + "/sas_fw_upgrade_tool");
		MakePatch(Archive::Good);
		const std::string tgz = ReadText(gPatch + "/hda1.tgz");
		PatchIdentity patch{};
		ASSERT_EQ(UPDTExtractPatch(&patch, c.decompress), 0);
		ASSERT_NE(Staged(), "");
		ASSERT_EQ(Exists(gPatch + "/indexdb.txz"), gPatch == kPatch);
		if (c.nameTaken)
			WriteText(gPatch + "/indexdb.txz", "newer");
		harness::LogCapture log("/dev/log");

		UPDTCleanUpgradeFiles();

		for (const char *name : kUpgradeNames) {
			EXPECT_FALSE(Exists(std::string(kVol) + "/" + name)) << name;
		}
		if (c.nameTaken) {
			// It stays where the step put it, alone.
			EXPECT_EQ(ReadText(gPatch + "/indexdb.txz"), "newer");
			EXPECT_EQ(ReadText(Staged() + "/QuorUpgradeIndexdb.txz"), "indexdb");
			EXPECT_EQ(Tree(Staged()).size(), 1u);
			EXPECT_TRUE(log.HasPrefix("cannot move " + Staged() + "/QuorUpgradeIndexdb.txz back to " + gPatch +
						  "/indexdb.txz, it stays"));
			WriteText(gPatch + "/indexdb.txz", "indexdb");
		} else {
			EXPECT_EQ(Staged(), "");
			EXPECT_FALSE(Exists(std::string(kVol) + "/QuorUpgradeMoved"));
		}
		ExpectPatchAsMade(tgz);
		std::filesystem::remove_all(Staged());
	}
	gPatch = kPatch;
}

// Another user puts a directory of their own, holding their run.sh, at a final
// name of the set before it goes in, or at a name in the patch directory a
// roll-back moves a file back to (the volume may be /tmp): nothing lands
// inside it, and the set goes in whole.
TEST(PlantedDirectory, NothingLandsInside)
{
	const struct {
		const char *plantAt;
		bool rollBack; // the planted name is the patch's own, met on the way back
	} cases[] = {
		{"/volume1/QuorUpgrade.tar.gz", false},
		{"/volume1/checksum.quor", false},
		{"/volume1/QuorUpgradePackages", false},
		{"/volume1/QuorUpgradeIndexdb.txz", false},
		{"/volume1/QuorUpgradeQuorhdpackImg.txz", false},
		{"/volume1/sas_fw_upgrade_tool", false},
		{"/volume1/patch/indexdb.txz", true},
	};
	namespace fs = std::filesystem;
	gPatch = kPatchOnVolume;
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchOnVolume);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.plantAt);
		for (const auto &e : fs::directory_iterator(kVol))
			fs::remove_all(e.path());
		MakePatch(Archive::Good);
		const std::string tgz = ReadText(gPatch + "/hda1.tgz");
		PatchIdentity patch{};
		ASSERT_EQ(UPDTExtractPatch(&patch, 0), 0);
		ASSERT_EQ(mkdir(c.plantAt, 0755), 0);
		WriteText(std::string(c.plantAt) + "/run.sh", "theirs\n");
		ASSERT_EQ(system(("chown -R 65534:65534 '" + std::string(c.plantAt) + "'").c_str()), 0);
		harness::LogCapture log("/dev/log");

		if (c.rollBack) {
			UPDTCleanUpgradeFiles();
			EXPECT_EQ(ReadText(Staged() + "/QuorUpgradeIndexdb.txz"), "indexdb");
			std::vector<std::string> names;
			for (const auto &e : fs::directory_iterator(c.plantAt))
				names.push_back(e.path().filename().string());
			EXPECT_EQ(names, std::vector<std::string>{"run.sh"});
			EXPECT_EQ(ReadText(std::string(c.plantAt) + "/run.sh"), "theirs\n");
			struct stat st = {};
			EXPECT_EQ(lstat(c.plantAt, &st), 0);
			EXPECT_EQ(st.st_uid, 65534u);
		} else {
			EXPECT_EQ(UPDTMovesEnd(), 0);
			EXPECT_TRUE(ReadText(std::string(kVol) + "/QuorUpgrade.tar.gz") == tgz);
			ExpectManifestFor("QuorUpgrade.tar.gz");
			ExpectPatchFilesMoved();
			EXPECT_FALSE(Exists(std::string(c.plantAt) + "/run.sh"));
		}
	}
	gPatch = kPatch;
}

// A run killed after it moved the archive left it on the volume: the same
// patch run again finds it there and only does the moves.
TEST(ExtractPatchArguments, ArchiveAnEarlierRunMovedStays)
{
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	MakePatch(Archive::Good);
	const std::string tgz = ReadText(std::string(kPatch) + "/hda1.tgz");
	PatchIdentity patch{};
	ASSERT_EQ(UPDTExtractPatch(&patch, 0), 0);
	WriteText(std::string(kPatch) + "/indexdb.txz", "indexdb");

	patch.extractsize = 1000;
	EXPECT_EQ(UPDTExtractPatch(&patch, 0), 0);
	EXPECT_EQ(UPDTMovesEnd(), 0);

	EXPECT_TRUE(ReadText(std::string(kVol) + "/QuorUpgrade.tar.gz") == tgz);
	ExpectManifestFor("QuorUpgrade.tar.gz");
	EXPECT_EQ(ReadText(std::string(kVol) + "/QuorUpgradeIndexdb.txz"), "indexdb");
}

// ---------------------------------------------------------------------------
// A run that stops after it moved the patch's files (killed, or the power cut)
// leaves them in its staging directory, their only copies. The next run of the
// same patch on the same system puts them back or uses them; no other run
// touches them.

// Kills the run that started it the first time, then is the stand-in.
constexpr const char *kKillingCksum = R"sh(#!/bin/sh
if [ -f /run/kill.cksum ]; then
	rm -f /run/kill.cksum
	kill -9 $PPID
	exit 1
fi
exec /usr/libexec/quortest/cksum "$@"
)sh";

enum class Stop { InCksum, AfterMoves };
// ChainEnded: a run of the patch directory finished since (its files are the
// volume's upgrade set); OtherDirectory: the next run is of another patch in
// another directory that holds files of the same names.
enum class Since { Nothing, OtherSystem, OtherPatch, ChainEnded, OtherDirectory };
enum class Next { Rerun, CleanUp };

struct InterruptedCase {
	const char *name;
	Stop stop;
	Since since;
	Next next;
	const char *log;
};

const InterruptedCase kInterruptedCases[] = {
	{"killed in cksum, run again", Stop::InCksum, Since::Nothing, Next::Rerun, nullptr},
	{"killed in cksum, rolled back", Stop::InCksum, Since::Nothing, Next::CleanUp, nullptr},
	{"stopped after the moves, run again", Stop::AfterMoves, Since::Nothing, Next::Rerun, nullptr},
	{"stopped after the moves, rolled back", Stop::AfterMoves, Since::Nothing, Next::CleanUp, nullptr},
	{"another system installed since", Stop::AfterMoves, Since::OtherSystem, Next::CleanUp,
	 "the record of the moved upgrade files was saved from another system"},
	{"another patch in the directory since", Stop::AfterMoves, Since::OtherPatch, Next::CleanUp,
	 "the record of the moved upgrade files is of another patch"},
	{"a run finished since, rolled back", Stop::AfterMoves, Since::ChainEnded, Next::CleanUp, nullptr},
	{"a run finished since, run again", Stop::AfterMoves, Since::ChainEnded, Next::Rerun, nullptr},
	{"another patch directory rolled back", Stop::AfterMoves, Since::OtherDirectory, Next::CleanUp,
	 "the record of the moved upgrade files is of another patch"},
};

TEST(InterruptedArchiveStep, MovedFilesAreNeverLost)
{
	gPatch = kPatchOnVolume;
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchOnVolume);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	namespace fs = std::filesystem;
	const std::string vol = kVol, patch2 = "/volume1/patch2";
	for (const InterruptedCase &c : kInterruptedCases) {
		SCOPED_TRACE(c.name);
		for (const auto &e : fs::directory_iterator(kVol))
			fs::remove_all(e.path());
		MakePatch(Archive::Good);
		const std::string tgz = ReadText(gPatch + "/hda1.tgz");
		if (c.stop == Stop::InCksum)
			WriteText("/run/kill.cksum", "");
		// Sizes that add up to nothing: the archive is moved.
		PatchIdentity patch{};
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0)
			_exit(UPDTExtractPatch(&patch, 0) == 0 ? 0 : 1);
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		if (c.stop == Stop::InCksum) {
			ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
		} else {
			ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		}
		ASSERT_FALSE(Exists(gPatch + "/hda1.tgz"));
		const std::string staged = Staged();
		ASSERT_NE(staged, "");
		std::string otherSystem = kSystemVersion;
		Replace(otherSystem, "8000", "8001");
		if (c.since == Since::OtherSystem)
			WriteText("/etc.defaults/VERSION", otherSystem);
		std::string otherPatch = kPatchVersion;
		Replace(otherPatch, "8100", "8200");
		if (c.since == Since::OtherPatch)
			WriteText(gPatch + "/VERSION", otherPatch);
		if (c.since == Since::ChainEnded) {
			// The run finishes: its set goes in and its chain ends.
			ASSERT_EQ(UPDTMovesEnd(), 0);
			UPDTChainEnd();
		}
		if (c.since == Since::OtherDirectory) {
			fs::copy(gPatch, patch2, fs::copy_options::recursive);
			WriteText(patch2 + "/VERSION", otherPatch);
			WriteText(patch2 + "/hda1.tgz", "archive of 8200");
			WriteText(patch2 + "/indexdb.txz", "indexdb of 8200");
			WriteText(patch2 + "/packages/base.qpkg", "package of 8200");
			snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", patch2.c_str());
		}
		harness::LogCapture log("/dev/log");

		if (c.next == Next::Rerun && c.since == Since::ChainEnded) {
			// The finished run's files stay the volume's: nothing of the
			// patch is left to move, and the new set takes them over.
			EXPECT_EQ(UPDTExtractPatch(&patch, 0), 0);
			EXPECT_EQ(UPDTMovesEnd(), 0);
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == tgz);
			ExpectManifestFor("QuorUpgrade.tar.gz");
			ExpectPatchFilesMoved();
			EXPECT_FALSE(Exists(gPatch + "/hda1.tgz"));
		} else if (c.next == Next::Rerun) {
			EXPECT_EQ(UPDTExtractPatch(&patch, 0), 0);
			EXPECT_EQ(UPDTMovesEnd(), 0);
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == tgz);
			ExpectManifestFor("QuorUpgrade.tar.gz");
			ExpectPatchFilesMoved();
		} else if (c.since == Since::Nothing) {
			UPDTCleanUpgradeFiles();
			for (const char *name : kUpgradeNames) {
				EXPECT_FALSE(Exists(vol + "/" + name)) << name;
			}
			ExpectPatchAsMade(tgz);
			EXPECT_FALSE(Exists(vol + "/QuorUpgradeMoved"));
			EXPECT_EQ(Staged(), "");
		} else {
			// Not this run's to judge: left where it is, neither moved nor
			// deleted; the finished run's set stays in place.
			const std::string at = c.since == Since::ChainEnded ? vol : staged;
			UPDTCleanUpgradeFiles();
			EXPECT_TRUE(ReadText(at + "/QuorUpgrade.tar.gz") == tgz);
			EXPECT_EQ(ReadText(at + "/QuorUpgradePackages/base.qpkg"), "package");
			EXPECT_EQ(ReadText(at + "/QuorUpgradeIndexdb.txz"), "indexdb");
			EXPECT_FALSE(Exists(gPatch + "/hda1.tgz"));
			EXPECT_FALSE(Exists(gPatch + "/indexdb.txz"));
			if (c.since != Since::ChainEnded) {
				for (const char *name : kUpgradeNames) {
					EXPECT_FALSE(Exists(vol + "/" + name)) << name;
				}
			}
		}
		if (c.since == Since::OtherDirectory) {
			EXPECT_EQ(ReadText(patch2 + "/indexdb.txz"), "indexdb of 8200");
			EXPECT_EQ(ReadText(patch2 + "/hda1.tgz"), "archive of 8200");
		}
		if (c.log) {
			EXPECT_TRUE(log.HasPrefix(c.log)) << c.log;
		}
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchOnVolume);
		WriteText("/etc.defaults/VERSION", kSystemVersion);
	}
	gPatch = kPatch;
}

// The patch lacks hda1.tgz but announces it, and no record says a run of it
// moved one: an archive on the volume stands in only when the patch's own
// manifest line for hda1.tgz verifies it.
TEST(ExtractPatchArguments, ArchiveOnTheVolumeMustBeThePatchs)
{
	const struct {
		const char *name;
		bool otherArchive; // the volume holds another patch's archive, with its manifest
		bool patchLine;    // the patch's manifest has a line for hda1.tgz
		int result;
		const char *log;
	} cases[] = {
		{"this patch's archive", false, true, 0, nullptr},
		{"another patch's archive", true, true, -1,
		 "/volume1/QuorUpgrade.tar.gz is not the hda1.tgz of this patch"},
		{"no line to verify it", false, false, -1, "/tmp/patch/checksum.quor has no line for hda1.tgz"},
	};
	namespace fs = std::filesystem;
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	const std::string vol = kVol, packed = vol + "/QuorUpgrade.tar.gz";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove_all(kPatch);
		for (const auto &e : fs::directory_iterator(kVol))
			fs::remove_all(e.path());
		MakePatch(Archive::Good);
		const std::string hda1 = std::string(kPatch) + "/hda1.tgz";
		const std::string line = boottest::ManifestLine(kPatch, "hda1.tgz");
		ASSERT_FALSE(line.empty());
		WriteText(std::string(kPatch) + "/checksum.quor",
			  c.patchLine ? line + "\n" : boottest::ManifestLine(kPatch, "indexdb.txz") + "\n");
		const std::string onVolume = c.otherArchive ? ReadText(hda1) + "older" : ReadText(hda1);
		WriteText(packed, onVolume);
		fs::remove(hda1);
		// The volume's own manifest, as a finished run of that archive left it.
		WriteText(vol + "/checksum.quor", boottest::ManifestLine(kVol, "QuorUpgrade.tar.gz") + "\n");
		if (!c.otherArchive && c.patchLine)
			fs::remove(vol + "/checksum.quor");
		harness::LogCapture log("/dev/log");

		PatchIdentity patch{};
		patch.extractsize = 1000;
		EXPECT_EQ(UPDTExtractPatch(&patch, 0), c.result);
		if (c.result == 0) {
			EXPECT_EQ(UPDTMovesEnd(), 0);
		}

		// Never deleted: the patch has no copy of it.
		EXPECT_TRUE(ReadText(packed) == onVolume);
		EXPECT_FALSE(Exists(hda1));
		if (c.result == 0) {
			ExpectManifestFor("QuorUpgrade.tar.gz");
			ExpectPatchFilesMoved();
		} else {
			EXPECT_TRUE(log.HasPrefix(c.log)) << c.log;
			EXPECT_TRUE(log.HasPrefix("/tmp/patch/hda1.tgz is missing, the patch announces 1000 KB"));
			EXPECT_EQ(ReadText(std::string(kPatch) + "/indexdb.txz"), "indexdb");
		}
	}
}

// floor(floor(KB x 100 / extractsize) x 0.7), worked by hand.
struct ProgressRow {
	long long sizeBytes;
	long long extractKB;
	int progress;
};

const ProgressRow kProgressRows[] = {
	{0, 1000, 0},
	{1023, 1, 0},              // a partial KB does not count
	{10 * 1024, 1000, 0},      // 1 % gives 0.7
	{500 * 1024, 1000, 35},
	{900 * 1024, 1000, 63},    // 90 x 0.7 is 63 exactly
	{3 * 1024, 7, 29},         // 42 % gives 29.4
	{1000 * 1024, 1000, 70},
	{1700 * 1024, 1000, 119},  // 170 x 0.7 is 119 exactly
	{4096 * 1024, 0, 0},       // no size to measure against
};

TEST(ExtractProgress, Table)
{
	for (const ProgressRow &r : kProgressRows)
		EXPECT_EQ(UPDTExtractProgress(r.sizeBytes, r.extractKB), r.progress)
			<< r.sizeBytes << " bytes of " << r.extractKB << " KB";
}

// A run stopped after its moves, then a run of the same patch on another
// volume: the chain's files go with it, or, when one cannot go back into the
// patch directory, the step writes nothing on its own volume.
TEST(ArchiveOnAnotherVolume, TakesTheChainsFilesOrNothing)
{
	const std::string vol2 = "/tmp/vol2";
	gPatch = kPatchOnVolume;
	for (bool nameTaken : {false, true}) {
		SCOPED_TRACE(nameTaken ? "name taken in the patch directory" : "moved back");
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchOnVolume);
		snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
		std::filesystem::remove_all(vol2);
		std::filesystem::create_directories(vol2);
		for (const auto &e : std::filesystem::directory_iterator(kVol))
			std::filesystem::remove_all(e.path());
		MakePatch(Archive::Good);
		PatchIdentity patch{};
		ASSERT_EQ(UPDTExtractPatch(&patch, 1), 0);
		ASSERT_FALSE(Exists(gPatch + "/indexdb.txz"));
		const std::string staged = Staged();
		if (nameTaken)
			WriteText(gPatch + "/indexdb.txz", "newer");

		snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", vol2.c_str());
		EXPECT_EQ(UPDTExtractPatch(&patch, 1), nameTaken ? -1 : 0);
		if (!nameTaken) {
			EXPECT_EQ(UPDTMovesEnd(), 0);
		}

		for (const char *name : {"QuorUpgrade.tar", "QuorUpgradePackages", "QuorUpgradeIndexdb.txz"}) {
			EXPECT_EQ(Exists(vol2 + "/" + name), !nameTaken) << name;
			EXPECT_FALSE(Exists(std::string(kVol) + "/" + name)) << name;
		}
		EXPECT_EQ(Staged(vol2), "");
		if (nameTaken) {
			// Only what could not go back stays where the first run put it.
			EXPECT_EQ(Staged(), staged);
			EXPECT_EQ(ReadText(staged + "/QuorUpgradeIndexdb.txz"), "indexdb");
			EXPECT_EQ(Tree(staged).size(), 1u);
		} else {
			EXPECT_EQ(Staged(), "");
		}
		EXPECT_EQ(ReadText(gPatch + "/packages/base.qpkg").empty(), !nameTaken);
	}
	gPatch = kPatch;
}

// A finished run's set, then a run of the same patch whose swap fails once
// part of the old set has left the final names: the old set comes back whole,
// and what the run moved goes back to the patch directory.
TEST(Swap, ThatFailsPutsTheOldSetBack)
{
	gPatch = kPatchOnVolume;
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchOnVolume);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	MakePatch(Archive::Good);
	PatchIdentity patch{};
	ASSERT_EQ(UPDTExtractPatch(&patch, 1), 0);
	ASSERT_EQ(UPDTMovesEnd(), 0);
	UPDTChainEnd();
	const auto finished = Tree(kVol);
	ASSERT_EQ(finished.count(std::string(kVol) + "/QuorUpgrade.tar"), 1u);
	WriteText(gPatch + "/packages/base.qpkg", "package 2");
	WriteText(gPatch + "/indexdb.txz", "indexdb 2");
	ASSERT_EQ(UPDTExtractPatch(&patch, 1), 0);
	// The packages cannot leave their final name: the archive and its manifest
	// have left theirs by then.
	WriteText(Staged() + "/.retired/QuorUpgradePackages", "in the way");
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(UPDTMovesEnd(), -1);

	const auto now = Tree(kVol);
	for (const auto &[path, content] : finished)
		if (path.find("/patch/") == std::string::npos) {
			EXPECT_TRUE(now.count(path) && now.at(path) == content) << path;
		}
	ExpectManifestFor("QuorUpgrade.tar");
	EXPECT_EQ(Staged(), "");
	EXPECT_EQ(ReadText(gPatch + "/packages/base.qpkg"), "package 2");
	EXPECT_EQ(ReadText(gPatch + "/indexdb.txz"), "indexdb 2");
	EXPECT_TRUE(log.HasPrefix("cannot take /volume1/QuorUpgradePackages out of the upgrade set"));
	EXPECT_TRUE(log.Has("the upgrade set on /volume1 cannot be replaced"));
	gPatch = kPatch;
}

TEST(CleanUpgradeFiles, NothingThereLogsNothing)
{
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	harness::LogCapture log("/dev/log");
	UPDTCleanUpgradeFiles();
	EXPECT_TRUE(log.Entries().empty());
}

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	const Row *r = RowNamed(test);
	box.AddTmpfs(kVol, (r ? r->volumeKB : 8192) * 1024ULL);
	if (r && r->xz)
		box.AddTool("/usr/bin/xz", r->xz);
	if (r && r->cksum)
		box.AddTool("/usr/bin/cksum", r->cksum);
	if (test.find("InterruptedArchiveStep") != std::string::npos)
		box.AddTool("/usr/bin/cksum", kKillingCksum);
	if (test.find("SwappedWorkingDirectory") != std::string::npos)
		box.AddTool("/usr/bin/cksum", kSwappingCksum);
}
