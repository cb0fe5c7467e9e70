#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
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

// Writes half of its output, waits past two progress polls, notes the progress
// record and writes the rest: 1 MiB in all.
constexpr const char *kSlowXz = "#!/bin/sh\n"
				"head -c 524288 /dev/zero\n"
				"sleep 2.5\n"
				"cp /tmp/update.progress /tmp/seen\n"
				"head -c 524288 /dev/zero\n";
constexpr const char *kKilledXz = "#!/bin/sh\nprintf partial\nkill -9 $$\n";
constexpr const char *kFailingCksum = "#!/bin/sh\nexit 1\n";
constexpr const char *kSilentCksum = "#!/bin/sh\nexit 0\n";
constexpr const char *kCksumExits3 = "#!/bin/sh\nexit 3\n";

// mv that first puts a directory of another user's, with their run.sh, at its
// target when that is the name in /run/plant.at.
constexpr const char *kPlantingMv = R"sh(#!/bin/sh
for last; do :; done
if [ "$last" = "$(cat /run/plant.at)" ] && [ ! -e "$last" ]; then
	mkdir -- "$last" && echo theirs > "$last/run.sh" && chown -R 65534:65534 "$last"
fi
exec /usr/local/bin/real-mv "$@"
)sh";

constexpr const char *kXzFail =
	"UPDTExecute(/usr/bin/xz -cd -- /tmp/patch/hda1.tgz > /volume1/QuorUpgrade.tar) fail.";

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
	 Before::Fresh, -1, Put::Nothing, "Failed to write checksum of /volume1/QuorUpgrade.tar.gz under /volume1",
	 nullptr},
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
	 "UPDTExecute(/bin/mv -f -T -- /tmp/patch/hda1.tgz /volume1/QuorUpgrade.tar.gz) fail.", nullptr},
	{"CorruptArchive", 8192, Archive::Corrupt, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr, Before::Stale,
	 -1, Put::Nothing, kXzFail, nullptr},
	{"KilledDecompressor", 8192, Archive::Dummy, 1, Sizes::Given, {1000, 1, 1, 1}, kKilledXz, nullptr,
	 Before::Stale, -1, Put::Nothing, kXzFail, nullptr},
	{"FailingCksum", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, kFailingCksum,
	 Before::Stale, -1, Put::Nothing, "Failed to write checksum of /volume1/QuorUpgrade.tar under /volume1",
	 nullptr},
	// The tool's exit status is logged, not the wait status.
	{"CksumExitStatusLogged", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, kCksumExits3,
	 Before::Stale, -1, Put::Nothing, "cksum of QuorUpgrade.tar failed, status 3", nullptr},
	{"CksumPrintsNothing", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, kSilentCksum,
	 Before::Stale, -1, Put::Nothing, "Failed to write checksum of /volume1/QuorUpgrade.tar under /volume1",
	 nullptr},
	{"ManifestIsALink", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::ManifestLink, -1, Put::Nothing, "Failed to open file /volume1/checksum.quor", nullptr},
	{"ManifestHasASecondName", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::ManifestHardLink, -1, Put::Nothing, "Failed to open file /volume1/checksum.quor", nullptr},
	{"TargetIsALink", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetLink, -1, Put::Nothing, kXzFail, nullptr},
	{"TargetHasASecondName", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetHardLink, -1, Put::Nothing, kXzFail, nullptr},
	{"TargetIsAFifo", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetFifo, -1, Put::Nothing, kXzFail, nullptr},
	{"ManifestOfAnotherUser", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::ManifestOtherOwner, -1, Put::Nothing, "Failed to open file /volume1/checksum.quor", nullptr},
	{"TargetOfAnotherUser", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetOtherOwner, -1, Put::Nothing, kXzFail, nullptr},
	// Root's own file that others may write is closed to them (0644), then written.
	{"ManifestOpenToOthers", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::ManifestOpenToOthers, 0, Put::Unpacked, nullptr, nullptr},
	{"TargetOpenToOthers", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::TargetOpenToOthers, 0, Put::Unpacked, nullptr, nullptr},
	{"PackagesCannotMove", 8192, Archive::Good, 1, Sizes::Given, {1000, 1, 1, 1}, nullptr, nullptr,
	 Before::PackagesBlocked, 0, Put::Unpacked, "mv packages to /volume1/QuorUpgradePackages fail.", nullptr},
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
	WriteText("/etc.defaults/quorinfo.conf", "unique=\"quor_x86\"\n");
	WriteText("/etc.defaults/VERSION", kSystemVersion);
	WriteText(std::string(kPatch) + "/VERSION", kPatchVersion);
	WriteText(std::string(kPatch) + "/packages/base.qpkg", "package");
	WriteText(std::string(kPatch) + "/indexdb.txz", "indexdb");
	WriteText(std::string(kPatch) + "/quorhdpack_img.txz", "hdpack");
	WriteText(std::string(kPatch) + "/sas_fw_upgrade_tool/new", "new tool");
	const std::string tgz = std::string(kPatch) + "/hda1.tgz";
	switch (archive) {
	case Archive::None:
		break;
	case Archive::Good:
	case Archive::SecondName:
		WriteText("/tmp/src/etc/text", harness::PseudoText(300 * 1024, 7));
		WriteText("/tmp/src/bin/tool", harness::PseudoText(4000, 11), 0755);
		ASSERT_EQ(system("tar -cf /tmp/expected.tar -C /tmp/src . && xz -c /tmp/expected.tar > "
				 "/tmp/patch/hda1.tgz"),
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

void ExpectPatchFilesMoved(Before before)
{
	const std::string vol = kVol;
	if (before == Before::PackagesBlocked) {
		EXPECT_EQ(ReadText(vol + "/QuorUpgradePackages"), "in the way");
		EXPECT_TRUE(Exists(std::string(kPatch) + "/packages/base.qpkg"));
	} else {
		EXPECT_EQ(ReadText(vol + "/QuorUpgradePackages/base.qpkg"), "package");
		EXPECT_FALSE(Exists(std::string(kPatch) + "/packages"));
	}
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb");
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeQuorhdpackImg.txz"), "hdpack");
	EXPECT_EQ(ReadText(vol + "/sas_fw_upgrade_tool/new"), "new tool");
	EXPECT_FALSE(Exists(vol + "/sas_fw_upgrade_tool/old"));
	EXPECT_FALSE(Exists(std::string(kPatch) + "/indexdb.txz"));
	EXPECT_FALSE(Exists(std::string(kPatch) + "/sas_fw_upgrade_tool"));
}

// What MakePatch put in the patch directory is all there, hda1.tgz (when
// the patch had one) with the bytes tgz.
void ExpectPatchAsMade(const std::string &tgz)
{
	const std::string patch = kPatch;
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

	EXPECT_EQ(UPDTExtractPatch(&patch, r.decompress), r.result);

	char cwd[PATH_MAX];
	ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
	EXPECT_STREQ(cwd, "/tmp/elsewhere");
	const std::string vol = kVol;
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
		EXPECT_FALSE(Exists(vol + "/QuorUpgrade.tar"));
		// A stale one of unknown origin stays (below).
		EXPECT_EQ(Exists(vol + "/QuorUpgrade.tar.gz"), r.before == Before::Stale);
		if (r.before != Before::Stale && r.before != Before::ManifestLink &&
		    r.before != Before::ManifestHardLink && r.before != Before::ManifestOtherOwner) {
			EXPECT_FALSE(Exists(vol + "/checksum.quor"));
		}
		break;
	}
	if (r.before == Before::ManifestOtherOwner) {
		EXPECT_EQ(ReadText(vol + "/checksum.quor"), "user's\n");
	}
	if (r.before == Before::ManifestOpenToOthers || r.before == Before::TargetOpenToOthers) {
		for (const char *name : {"/checksum.quor", "/QuorUpgrade.tar"}) {
			struct stat st;
			ASSERT_EQ(lstat((vol + name).c_str(), &st), 0) << name;
			EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
		}
	}
	if (r.result == 0) {
		EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS).substr(0, 5), "C:70:");
		ExpectPatchFilesMoved(r.before);
	} else {
		// What the call wrote goes; what the volume held before and no record
		// shows to be this run's stays as it was: it may be another patch's
		// only copy.
		for (const char *name : kUpgradeNames) {
			const bool held = strcmp(name, "sas_fw_upgrade_tool") == 0 ||
					  (r.before == Before::Stale && strcmp(name, "QuorUpgrade.tar") != 0);
			EXPECT_EQ(Exists(vol + "/" + name), held) << name;
		}
		EXPECT_EQ(ReadText(vol + "/sas_fw_upgrade_tool/old"), r.before == Before::Stale ? "stale" : "old tool");
		if (r.before == Before::Stale) {
			EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "stale");
		}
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
// directory goes back there, never away; what was unpacked goes.
TEST(CleanUpgradeFiles, MovesBackWhatCameFromThePatch)
{
	struct {
		const char *name;
		int decompress;
		bool nameTaken; // the patch directory has a new indexdb.txz by then
	} cases[] = {
		{"unpacked", 1, false},
		{"moved", 0, false},
		{"name taken in the patch directory", 1, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
		snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
		std::filesystem::remove_all(kPatch);
		std::filesystem::remove_all(std::string(kVol) + "/sas_fw_upgrade_tool");
		MakePatch(Archive::Good);
		const std::string tgz = ReadText(std::string(kPatch) + "/hda1.tgz");
		PatchIdentity patch{};
		ASSERT_EQ(UPDTExtractPatch(&patch, c.decompress), 0);
		ASSERT_FALSE(Exists(std::string(kPatch) + "/indexdb.txz"));
		if (c.nameTaken)
			WriteText(std::string(kPatch) + "/indexdb.txz", "newer");
		harness::LogCapture log("/dev/log");

		UPDTCleanUpgradeFiles();

		for (const char *name : kUpgradeNames) {
			bool stays = c.nameTaken && strcmp(name, "QuorUpgradeIndexdb.txz") == 0;
			EXPECT_EQ(Exists(std::string(kVol) + "/" + name), stays) << name;
		}
		if (c.nameTaken) {
			EXPECT_EQ(ReadText(std::string(kPatch) + "/indexdb.txz"), "newer");
			EXPECT_EQ(ReadText(std::string(kVol) + "/QuorUpgradeIndexdb.txz"), "indexdb");
			WriteText(std::string(kPatch) + "/indexdb.txz", "indexdb");
		}
		ExpectPatchAsMade(tgz);
	}
}

// Another user puts a directory of their own, holding their run.sh, at one
// move's target name just before the move (the volume may be /tmp): the move
// fails and leaves it alone, it never puts the file inside.
TEST(MovesOntoPlantedDirectory, NothingLandsInside)
{
	const struct {
		const char *plantAt;
		bool rollBack;      // the planted name is the patch's own, met on the way back
		int result;
		const char *stays;  // the moved file, still where it was
		const char *log;
	} cases[] = {
		{"/volume1/QuorUpgrade.tar.gz", false, -1, "/tmp/patch/hda1.tgz",
		 "UPDTExecute(/bin/mv -f -T -- /tmp/patch/hda1.tgz /volume1/QuorUpgrade.tar.gz) fail."},
		{"/volume1/QuorUpgradePackages", false, 0, "/tmp/patch/packages/base.qpkg",
		 "mv packages to /volume1/QuorUpgradePackages fail."},
		{"/volume1/QuorUpgradeIndexdb.txz", false, 0, "/tmp/patch/indexdb.txz",
		 "mv indexdb.txz to /volume1/QuorUpgradeIndexdb.txz fail."},
		{"/volume1/QuorUpgradeQuorhdpackImg.txz", false, 0, "/tmp/patch/quorhdpack_img.txz",
		 "mv quorhdpack_img.txz to /volume1/QuorUpgradeQuorhdpackImg.txz fail."},
		{"/volume1/sas_fw_upgrade_tool", false, 0, "/tmp/patch/sas_fw_upgrade_tool/new",
		 "/bin/mv -f -T -- /tmp/patch/sas_fw_upgrade_tool /volume1/sas_fw_upgrade_tool fail."},
		{"/tmp/patch/indexdb.txz", true, 0, "/volume1/QuorUpgradeIndexdb.txz",
		 "cannot move /volume1/QuorUpgradeIndexdb.txz back to /tmp/patch/indexdb.txz, it stays"},
	};
	namespace fs = std::filesystem;
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.plantAt);
		fs::remove_all(kPatch);
		for (const auto &e : fs::directory_iterator(kVol))
			fs::remove_all(e.path());
		MakePatch(Archive::Good);
		PrepareVolume(Before::Fresh);
		WriteText("/run/plant.at", c.plantAt);
		harness::LogCapture log("/dev/log");

		PatchIdentity patch{};
		EXPECT_EQ(UPDTExtractPatch(&patch, 0), c.result);
		if (c.rollBack)
			UPDTCleanUpgradeFiles();

		std::vector<std::string> names;
		std::error_code ec;
		for (fs::directory_iterator it(c.plantAt, ec), end; !ec && it != end; it.increment(ec))
			names.push_back(it->path().filename().string());
		EXPECT_EQ(names, std::vector<std::string>{"run.sh"});
		EXPECT_EQ(ReadText(std::string(c.plantAt) + "/run.sh"), "theirs\n");
		struct stat st = {};
		EXPECT_EQ(lstat(c.plantAt, &st), 0);
		EXPECT_EQ(st.st_uid, 65534u);
		EXPECT_TRUE(Exists(c.stays));
		EXPECT_TRUE(log.HasPrefix(c.log)) << c.log;
	}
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
	ASSERT_FALSE(Exists(std::string(kPatch) + "/hda1.tgz"));
	WriteText(std::string(kPatch) + "/indexdb.txz", "indexdb");

	patch.extractsize = 1000;
	EXPECT_EQ(UPDTExtractPatch(&patch, 0), 0);

	EXPECT_TRUE(ReadText(std::string(kVol) + "/QuorUpgrade.tar.gz") == tgz);
	ExpectManifestFor("QuorUpgrade.tar.gz");
	EXPECT_EQ(ReadText(std::string(kVol) + "/QuorUpgradeIndexdb.txz"), "indexdb");
}

// ---------------------------------------------------------------------------
// A run that stops after it moved the patch's files (killed, or the power cut)
// leaves them on the volume, their only copies. The next run of the same patch
// on the same system puts them back or uses them; no other run touches them.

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
	 "the record of the moved upgrade files is of another patch or patch directory"},
	{"a run finished since, rolled back", Stop::AfterMoves, Since::ChainEnded, Next::CleanUp,
	 "the record of the moved upgrade files was made by a run of /tmp/patch that has ended since"},
	{"a run finished since, run again", Stop::AfterMoves, Since::ChainEnded, Next::Rerun,
	 "the record of the moved upgrade files was made by a run of /tmp/patch that has ended since"},
	{"another patch directory rolled back", Stop::AfterMoves, Since::OtherDirectory, Next::CleanUp,
	 "/volume1/QuorUpgradeIndexdb.txz stays: no record shows it was moved from /tmp/patch2/indexdb.txz"},
};

TEST(InterruptedArchiveStep, MovedFilesAreNeverLost)
{
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
	namespace fs = std::filesystem;
	const std::string vol = kVol;
	for (const InterruptedCase &c : kInterruptedCases) {
		SCOPED_TRACE(c.name);
		fs::remove_all(kPatch);
		for (const auto &e : fs::directory_iterator(kVol))
			fs::remove_all(e.path());
		MakePatch(Archive::Good);
		const std::string tgz = ReadText(std::string(kPatch) + "/hda1.tgz");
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
		ASSERT_FALSE(Exists(std::string(kPatch) + "/hda1.tgz"));
		std::string otherSystem = kSystemVersion;
		Replace(otherSystem, "8000", "8001");
		if (c.since == Since::OtherSystem)
			WriteText("/etc.defaults/VERSION", otherSystem);
		std::string otherPatch = kPatchVersion;
		Replace(otherPatch, "8100", "8200");
		if (c.since == Since::OtherPatch)
			WriteText(std::string(kPatch) + "/VERSION", otherPatch);
		if (c.since == Since::ChainEnded)
			UPDTChainEnd();
		if (c.since == Since::OtherDirectory) {
			fs::remove_all("/tmp/patch2");
			fs::copy("/tmp/patch", "/tmp/patch2", fs::copy_options::recursive);
			WriteText("/tmp/patch2/VERSION", otherPatch);
			WriteText("/tmp/patch2/hda1.tgz", "archive of 8200");
			WriteText("/tmp/patch2/indexdb.txz", "indexdb of 8200");
			WriteText("/tmp/patch2/packages/base.qpkg", "package of 8200");
			snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", "/tmp/patch2");
		}
		harness::LogCapture log("/dev/log");

		if (c.next == Next::Rerun && c.since == Since::ChainEnded) {
			// The finished run's files stay the volume's: nothing of the
			// patch is left to move, and no archive is announced.
			EXPECT_EQ(UPDTExtractPatch(&patch, 0), 0);
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == tgz);
			EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb");
			EXPECT_FALSE(Exists(std::string(kPatch) + "/hda1.tgz"));
		} else if (c.next == Next::Rerun) {
			EXPECT_EQ(UPDTExtractPatch(&patch, 0), 0);
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == tgz);
			ExpectManifestFor("QuorUpgrade.tar.gz");
			ExpectPatchFilesMoved(Before::Fresh);
		} else if (c.since == Since::Nothing) {
			UPDTCleanUpgradeFiles();
			for (const char *name : kUpgradeNames) {
				EXPECT_FALSE(Exists(vol + "/" + name)) << name;
			}
			ExpectPatchAsMade(tgz);
			EXPECT_FALSE(Exists(vol + "/QuorUpgradeMoved"));
		} else {
			// Not this run's to judge: left where it is, neither moved nor deleted.
			UPDTCleanUpgradeFiles();
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == tgz);
			EXPECT_EQ(ReadText(vol + "/QuorUpgradePackages/base.qpkg"), "package");
			EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb");
			EXPECT_FALSE(Exists(std::string(kPatch) + "/hda1.tgz"));
			EXPECT_FALSE(Exists(std::string(kPatch) + "/indexdb.txz"));
		}
		if (c.since == Since::OtherDirectory) {
			EXPECT_EQ(ReadText("/tmp/patch2/indexdb.txz"), "indexdb of 8200");
			EXPECT_EQ(ReadText("/tmp/patch2/hda1.tgz"), "archive of 8200");
		}
		if (c.log) {
			EXPECT_TRUE(log.HasPrefix(c.log)) << c.log;
		}
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
		WriteText("/etc.defaults/VERSION", kSystemVersion);
	}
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

		// Never deleted: the patch has no copy of it.
		EXPECT_TRUE(ReadText(packed) == onVolume);
		EXPECT_FALSE(Exists(hda1));
		if (c.result == 0) {
			ExpectManifestFor("QuorUpgrade.tar.gz");
			ExpectPatchFilesMoved(Before::Fresh);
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
	for (bool nameTaken : {false, true}) {
		SCOPED_TRACE(nameTaken ? "name taken in the patch directory" : "moved back");
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
		snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVol);
		std::filesystem::remove_all(kPatch);
		std::filesystem::remove_all(vol2);
		std::filesystem::create_directories(vol2);
		for (const auto &e : std::filesystem::directory_iterator(kVol))
			std::filesystem::remove_all(e.path());
		MakePatch(Archive::Good);
		PatchIdentity patch{};
		ASSERT_EQ(UPDTExtractPatch(&patch, 1), 0);
		ASSERT_FALSE(Exists(std::string(kPatch) + "/indexdb.txz"));
		if (nameTaken)
			WriteText(std::string(kPatch) + "/indexdb.txz", "newer");

		snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", vol2.c_str());
		EXPECT_EQ(UPDTExtractPatch(&patch, 1), nameTaken ? -1 : 0);

		for (const char *name : {"QuorUpgrade.tar", "QuorUpgradePackages", "QuorUpgradeIndexdb.txz"}) {
			EXPECT_EQ(Exists(vol2 + "/" + name), !nameTaken) << name;
			const bool stays = nameTaken && strcmp(name, "QuorUpgradeIndexdb.txz") == 0;
			EXPECT_EQ(Exists(std::string(kVol) + "/" + name), stays) << name;
		}
		EXPECT_EQ(ReadText(std::string(kPatch) + "/packages/base.qpkg").empty(), !nameTaken);
	}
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
	if (test.find("PlantedDirectory") != std::string::npos) {
		box.AddTool("/bin/mv", kPlantingMv);
		box.BindReadOnly("/usr/bin/mv", "/usr/local/bin/real-mv");
	}
	if (r && r->xz)
		box.AddTool("/usr/bin/xz", r->xz);
	if (r && r->cksum)
		box.AddTool("/usr/bin/cksum", r->cksum);
	if (test.find("InterruptedArchiveStep") != std::string::npos)
		box.AddTool("/usr/bin/cksum", kKillingCksum);
	if (test.find("SwappedWorkingDirectory") != std::string::npos)
		box.AddTool("/usr/bin/cksum", kSwappingCksum);
}
