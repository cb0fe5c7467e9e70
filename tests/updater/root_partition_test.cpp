#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <cstddef>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "root_helpers.h"
#include "sandbox.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace {

// Stand-ins that record their arguments and exit as /tmp/<tool>.status says
// ("kill": killed by SIGKILL).
constexpr const char *kFakeMount = R"(#!/bin/sh
echo "$@" >> /tmp/mount.args
st=$(cat /tmp/mount.status 2>/dev/null || echo 0)
[ "$st" = kill ] && kill -9 $$
exit $st
)";
constexpr const char *kFakeUmount = R"(#!/bin/sh
echo "$@" >> /tmp/umount.args
st=$(cat /tmp/umount.status 2>/dev/null || echo 0)
exit $st
)";

// Another user takes the name $1 when it is free, with what /tmp/plant.kind
// says: a directory with their own run.sh, an empty directory of theirs (made,
// their run.sh not yet in), a link to such a directory elsewhere (/tmp/theirs),
// or a file.
constexpr const char *kPlantTheirs = R"sh(#!/bin/sh
[ -e "$1" ] || [ -L "$1" ] && exit 0
exec setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '
	case $(cat /tmp/plant.kind) in
	dir) mkdir -- "$1" && echo theirs > "$1/run.sh" ;;
	empty) mkdir -- "$1" ;;
	link) mkdir -p /tmp/theirs && echo theirs > /tmp/theirs/run.sh && ln -s /tmp/theirs "$1" ;;
	file) echo theirs > "$1" ;;
	esac' sh "$1"
)sh";

// rm of root's earlier copy, at the tool's name on the volume or in a private
// directory beside it, after which another user, as soon as the name is free,
// puts something of their own there.
constexpr const char *kPlantingRm = R"sh(#!/bin/sh
for last; do :; done
/usr/local/bin/real-rm "$@" || exit
case "$last" in
*/volume1/sas_fw_upgrade_tool | */volume1/.sas_fw_upgrade_tool.??????)
	/usr/local/bin/plant-theirs "${last%/*}/sas_fw_upgrade_tool" ;;
esac
)sh";

// While set, the other user takes this name again, when it is free, right
// before and right after every rename this process makes: a racer that wins
// every round a plain rename gives them.
const char *gRetaken = nullptr;

void Retake()
{
	struct stat st;
	if (!gRetaken || lstat(gRetaken, &st) == 0)
		return;
	pid_t pid = fork();
	if (pid == 0) {
		execl("/usr/local/bin/plant-theirs", "plant-theirs", gRetaken, static_cast<char *>(nullptr));
		_exit(127);
	}
	if (pid > 0)
		waitpid(pid, nullptr, 0);
}

} // namespace

extern "C" int rename(const char *from, const char *to)
{
	static auto real = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
	Retake();
	int ret = real(from, to);
	const int saved = errno;
	Retake();
	errno = saved;
	return ret;
}

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	roottest::AttachRootImage(box, test);
	if (test.find("FakeMount") != std::string::npos)
		box.AddTool("/bin/mount", kFakeMount);
	if (test.find("FakeUmount") != std::string::npos)
		box.AddTool("/bin/umount", kFakeUmount);
	if (test.find("PlantedAfterRemoval") != std::string::npos || test.find("RenameFlags") != std::string::npos) {
		box.AddTool("/bin/rm", kPlantingRm);
		box.AddTool("/usr/local/bin/plant-theirs", kPlantTheirs);
		box.BindReadOnly("/usr/bin/rm", "/usr/local/bin/real-rm");
	}
}

namespace {

using roottest::Keep;
using roottest::MountsAt;
using roottest::ReaddirOrder;

enum class Kind { File, Dir, Link, Fifo };

void Make(const std::string &path, Kind kind)
{
	using harness::Planted;
	switch (kind) {
	case Kind::File:
		return harness::Plant(path, Planted::File, {.text = "x"});
	case Kind::Dir:
		return harness::Plant(path, Planted::Directory, {.mode = 0755});
	case Kind::Link:
		return harness::Plant(path, Planted::Link, {.other = "VERSION"});
	case Kind::Fifo:
		return harness::Plant(path, Planted::Fifo);
	}
}

struct Listing {
	int ret = 0;
	int count = -1;
	std::vector<std::string> names;
};

Listing List(const std::string &dir, int room = 32 * 256)
{
	static char rows[64][256];
	Listing l;
	l.ret = UPDTGetPatchFileNames(dir.c_str(), rows, room, &l.count);
	for (int i = 0; i < l.count && i < 64; ++i)
		l.names.push_back(rows[i]);
	return l;
}

TEST(PatchFileNames, PatchDirectoryExample)
{
	const std::string dir = "/tmp/patch";
	for (const char *f : {"VERSION", "updater", "checksum.quor", "hda1.tgz", "zImage"})
		Make(dir + "/" + f, Kind::File);
	Make(dir + "/packages", Kind::Dir);
	Make(dir + "/sas_fw_upgrade_tool", Kind::Dir);

	Listing l = List(dir);
	EXPECT_EQ(l.ret, 0);
	EXPECT_EQ(l.count, 4);
	EXPECT_EQ(l.names, Keep(ReaddirOrder(dir), {"VERSION", "updater", "zImage", "sas_fw_upgrade_tool"}));
}

TEST(PatchFileNames, WhichEntriesAreListed)
{
	const struct {
		const char *name;
		Kind kind;
		bool listed;
	} cases[] = {
		{"hda1.tgz", Kind::File, false},
		{"indexdb.txz", Kind::File, false},
		{"quorhdpack_img.txz", Kind::File, false},
		{"checksum.quor", Kind::File, false},
		{"Quorvane.sig", Kind::File, false},
		{"updater_manutil", Kind::File, false},
		{"createvolume", Kind::File, false},
		{"SkipCheckPackingMatch", Kind::File, false},
		{"RedBoot.msys", Kind::File, false},
		{"configupdate", Kind::File, false},
		// Exact names only: another case or a longer name is kept.
		{"Checksum.quor", Kind::File, true},
		{"hda1.tgz.old", Kind::File, true},
		{"VERSION", Kind::File, true},
		{"sas_fw_upgrade_tool", Kind::Dir, true},
		{"packages", Kind::Dir, false},
		{"sas_fw_upgrade_tool.d", Kind::Dir, false},
		{"link", Kind::Link, false},
		{"fifo", Kind::Fifo, false},
	};
	const std::string dir = "/tmp/patch";
	std::vector<std::string> listed;
	for (const auto &c : cases) {
		Make(dir + "/" + c.name, c.kind);
		if (c.listed)
			listed.push_back(c.name);
	}
	Listing l = List(dir);
	EXPECT_EQ(l.ret, 0);
	EXPECT_EQ(l.names, Keep(ReaddirOrder(dir), listed));

	// A regular file named like the tool directory is listed as any file is.
	fs::remove_all(dir + "/sas_fw_upgrade_tool");
	Make(dir + "/sas_fw_upgrade_tool", Kind::File);
	EXPECT_EQ(List(dir).names, Keep(ReaddirOrder(dir), listed));
}

TEST(PatchFileNames, RowsWithinTheRoom)
{
	const struct {
		int entries;
		int room;
		int ret;
		int count;
	} cases[] = {
		{0, 8192, 0, 0},  {32, 8192, 0, 32}, {33, 8192, -7, 32}, {1, 256, 0, 1},
		{2, 256, -7, 1}, {2, 300, -7, 1},   {2, 511, -7, 1},    {2, 512, 0, 2},
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.entries) + " entries, room " + std::to_string(c.room));
		harness::LogCapture log("/dev/log");
		const std::string dir = "/tmp/rows" + std::to_string(n++);
		fs::create_directories(dir);
		for (int i = 0; i < c.entries; ++i)
			Make(dir + "/f" + std::to_string(i), Kind::File);

		// Bytes past the room must stay as they were.
		static char rows[40][256];
		memset(rows, 0x5A, sizeof(rows));
		int count = -1;
		EXPECT_EQ(UPDTGetPatchFileNames(dir.c_str(), rows, c.room, &count), c.ret);
		EXPECT_EQ(count, c.count);
		std::vector<std::string> order = ReaddirOrder(dir);
		for (int i = 0; i < c.count; ++i)
			EXPECT_EQ(rows[i], order[i]);
		const char *bytes = &rows[0][0];
		for (size_t i = static_cast<size_t>(c.room); i < sizeof(rows); ++i)
			if (bytes[i] != 0x5A) {
				ADD_FAILURE() << "byte " << i << " written";
				break;
			}
		EXPECT_EQ(log.Has("not enough space for rgszPathInfo[][]"), c.ret == -7);
	}
}

TEST(PatchFileNames, BadArguments)
{
	fs::create_directories("/tmp/patch");
	harness::WriteText("/tmp/plain", "x");
	static char rows[32][256];
	int count = 0;
	const struct {
		const char *dir;
		char (*rows)[256];
		int room;
		int *count;
		int ret;
		const char *log;
	} cases[] = {
		{nullptr, rows, 8192, &count, -1, "parameter cannot be NULL"},
		{"/tmp/patch", nullptr, 8192, &count, -1, "parameter cannot be NULL"},
		{"/tmp/patch", rows, 0, &count, -1, "parameter cannot be NULL"},
		{"/tmp/patch", rows, -256, &count, -1, "parameter cannot be NULL"},
		{"/tmp/patch", rows, 8192, nullptr, -1, "parameter cannot be NULL"},
		{"/tmp/missing", rows, 8192, &count, -5, "failed to open /tmp/missing directory"},
		{"/tmp/plain", rows, 8192, &count, -5, "failed to open /tmp/plain directory"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.dir ? c.dir : "(null)") + " room " + std::to_string(c.room));
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTGetPatchFileNames(c.dir, c.rows, c.room, c.count), c.ret);
		EXPECT_TRUE(log.Has(c.log));
	}
}

TEST(PatchFileNames, LongestNameKeptWhole)
{
	const std::string name(255, 'n');
	Make("/tmp/patch/" + name, Kind::File);
	EXPECT_EQ(List("/tmp/patch").names, std::vector<std::string>{name});
}

TEST(RootMountImage, MountsOnceThenReportsAlreadyMounted)
{
	ROOTTEST_NEED_IMAGE();
	harness::LogCapture log("/dev/log");
	ASSERT_FALSE(fs::exists("/tmpRoot"));
	EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
	EXPECT_EQ(MountsAt("/tmpRoot"), std::vector<std::string>{"/dev/sda1"});
	EXPECT_FALSE(log.HasPrefix("already mounted"));

	EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
	auto line = log.Find("already mounted. dev=/dev/sda1, path=/tmpRoot");
	ASSERT_TRUE(line);
	// The driver logs at error level where nothing else is said.
	EXPECT_EQ(LOG_PRI(line->priority), LOG_ERR);
	EXPECT_EQ(MountsAt("/tmpRoot"), std::vector<std::string>{"/dev/sda1"});

	EXPECT_EQ(UPDTUmount("/tmpRoot"), 0);
	EXPECT_TRUE(MountsAt("/tmpRoot").empty());
	EXPECT_TRUE(fs::is_directory("/tmpRoot"));
}

TEST(RootMountImage, AnotherDeviceMountedThereIsMountedOver)
{
	ROOTTEST_NEED_IMAGE();
	harness::LogCapture log("/dev/log");
	fs::create_directories("/tmpRoot");
	ASSERT_EQ(mount("other", "/tmpRoot", "tmpfs", 0, nullptr), 0);
	EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
	EXPECT_EQ(MountsAt("/tmpRoot"), (std::vector<std::string>{"other", "/dev/sda1"}));
	EXPECT_FALSE(log.HasPrefix("already mounted"));
}

TEST(RootMount, MissingDeviceGivesTheMountStatus)
{
	harness::LogCapture log("/dev/log");
	// mount(8) ends with 32 when the mount itself fails.
	EXPECT_EQ(UPDTMountRootPartition("/dev/nosuch"), 32);
	EXPECT_TRUE(log.Has("mount root partition failed. devPath=/dev/nosuch, path=/tmpRoot"));
	EXPECT_TRUE(MountsAt("/tmpRoot").empty());
}

TEST(RootMountFakeMount, ResultIsTheStatusOfTheMountTool)
{
	const struct {
		const char *status;
		int ret;
	} cases[] = {{"0", 0}, {"3", 3}, {"kill", 128 + 9}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.status);
		harness::LogCapture log("/dev/log");
		harness::WriteText("/tmp/mount.status", c.status);
		unlink("/tmp/mount.args");
		EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), c.ret);
		EXPECT_EQ(harness::ReadText("/tmp/mount.args"), "/dev/sda1 /tmpRoot\n");
		EXPECT_EQ(log.Has("mount root partition failed. devPath=/dev/sda1, path=/tmpRoot"), c.ret != 0);
	}
}

TEST(RootMountFakeMount, MountPointThatCannotBeMade)
{
	harness::LogCapture log("/dev/log");
	harness::WriteText("/tmpRoot", "a file in the way");
	// mkdir(1) ends with 1.
	EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 1);
	EXPECT_TRUE(log.Has("fail to make directory :/tmpRoot"));
	EXPECT_FALSE(fs::exists("/tmp/mount.args"));
}

TEST(UmountFakeUmount, OptionFollowsTheInstallKind)
{
	const struct {
		int network;
		const char *status;
		const char *args;
		int ret;
	} cases[] = {
		{1, "0", "-f /tmpRoot\n", 0},
		{0, "0", "-R /tmpRoot\n", 0},
		{0, "5", "-R /tmpRoot\n", 5},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.network) + " " + c.status);
		gIsNetworkInstall = c.network;
		harness::WriteText("/tmp/umount.status", c.status);
		unlink("/tmp/umount.args");
		EXPECT_EQ(UPDTUmount("/tmpRoot"), c.ret);
		EXPECT_EQ(harness::ReadText("/tmp/umount.args"), c.args);
	}
	gIsNetworkInstall = 0;
}

TEST(Umount, RecursiveOrForcedOnAMountWithAnotherBelowIt)
{
	const struct {
		int network;
		bool unmounted;
	} cases[] = {
		{0, true},  // -R takes the mount below along
		{1, false}, // -f is refused while a mount below keeps it busy
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.network);
		fs::create_directories("/tmpRoot");
		ASSERT_EQ(mount("root", "/tmpRoot", "tmpfs", 0, nullptr), 0);
		fs::create_directories("/tmpRoot/sub");
		ASSERT_EQ(mount("below", "/tmpRoot/sub", "tmpfs", 0, nullptr), 0);
		gIsNetworkInstall = c.network;
		int ret = UPDTUmount("/tmpRoot");
		gIsNetworkInstall = 0;
		EXPECT_EQ(ret == 0, c.unmounted) << ret;
		EXPECT_EQ(MountsAt("/tmpRoot").empty(), c.unmounted);
		EXPECT_EQ(MountsAt("/tmpRoot/sub").empty(), c.unmounted);
		umount2("/tmpRoot", MNT_DETACH);
	}
	fs::create_directories("/tmp/plain");
	EXPECT_NE(UPDTUmount("/tmp/plain"), 0) << "not a mount point";
}

// Records its arguments, working directory and whether /tmpRoot is mounted.
constexpr const char *kFirmwareTool = R"(#!/bin/sh
{ for a in "$@"; do echo "$a"; done; pwd; grep -c ' /tmpRoot ' /proc/mounts; } > /tmp/fw.out
exit $(cat /tmp/fw.status)
)";

TEST(FirmwareImage, ToolRunsAgainstTheMountedRootPartition)
{
	ROOTTEST_NEED_IMAGE();
	const struct {
		const char *status; // nullptr: the patch has no tool
		bool failed;
	} cases[] = {{"0", false}, {"3", true}, {nullptr, false}};
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", "/tmp/patch");
	fs::create_directories("/tmp/work");
	ASSERT_EQ(chdir("/tmp/work"), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.status ? c.status : "(no tool)");
		harness::LogCapture log("/dev/log");
		unlink("/tmp/fw.out");
		unlink("/tmp/patch/quorfwupgrade");
		if (c.status) {
			harness::WriteText("/tmp/patch/quorfwupgrade", kFirmwareTool, 0755);
			harness::WriteText("/tmp/fw.status", c.status);
		}
		UPDTDownloadFirmware();
		if (c.status) {
			EXPECT_EQ(harness::ReadText("/tmp/fw.out"),
				  "--download-fw-with-timeout\n/tmp/patch\n/tmpRoot\n/tmp/work\n1\n");
		} else {
			EXPECT_FALSE(fs::exists("/tmp/fw.out"));
		}
		EXPECT_EQ(log.Has("/tmp/patch/quorfwupgrade --download-fw-with-timeout /tmp/patch /tmpRoot fail."),
			  c.failed);
		EXPECT_EQ(log.Has("Failed to download firmwares"), c.failed);
		EXPECT_FALSE(log.HasPrefix("fail to umount"));
		EXPECT_TRUE(MountsAt("/tmpRoot").empty());
	}
}

TEST(Firmware, MountFailureEndsTheStep)
{
	harness::LogCapture log("/dev/log");
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", "/tmp/patch");
	harness::WriteText("/tmp/patch/quorfwupgrade", kFirmwareTool, 0755);
	harness::WriteText("/tmp/fw.status", "0");
	UPDTDownloadFirmware();
	EXPECT_TRUE(log.Has("fail to mount root partition at /tmpRoot, ret=32"));
	EXPECT_TRUE(log.Has("Failed to download firmwares"));
	EXPECT_FALSE(fs::exists("/tmp/fw.out"));
}

TEST(SasFwTool, VolumeCopyIsReplaced)
{
	// Users: another user's tree (harness::PlantTree), kept whole aside.
	enum class Old { None, Dir, Link, File, Users };
	const struct {
		bool inPatch;
		Old old;
	} cases[] = {
		{true, Old::None}, {true, Old::Dir},   {true, Old::Link},
		{true, Old::File}, {false, Old::Dir}, {true, Old::Users},
	};
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", "/tmp/patch");
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", "/tmp/volume1");
	const std::map<std::string, std::string> fresh = {
		{"fw.bin", "new"}, {"sub/", ""}, {"sub/tool.sh", "run"}};
	const std::map<std::string, std::string> old = {{"fw.bin", "old"}, {"stale", "s"}};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(n++);
		harness::LogCapture log("/dev/log");
		fs::remove_all("/tmp/patch");
		fs::remove_all("/tmp/volume1");
		fs::remove_all("/tmp/elsewhere");
		fs::create_directories("/tmp/volume1");
		if (c.inPatch) {
			harness::WriteText("/tmp/patch/sas_fw_upgrade_tool/fw.bin", "new");
			harness::WriteText("/tmp/patch/sas_fw_upgrade_tool/sub/tool.sh", "run");
		}
		const std::string dst = "/tmp/volume1/sas_fw_upgrade_tool";
		switch (c.old) {
		case Old::None:
			break;
		case Old::Dir:
			harness::WriteText(dst + "/fw.bin", "old");
			harness::WriteText(dst + "/stale", "s");
			break;
		case Old::Link:
			harness::WriteText("/tmp/elsewhere/fw.bin", "old");
			harness::WriteText("/tmp/elsewhere/stale", "s");
			fs::create_symlink("/tmp/elsewhere", dst);
			break;
		case Old::File:
			harness::WriteText(dst, "old");
			break;
		case Old::Users:
			ASSERT_NO_FATAL_FAILURE(harness::PlantTree(dst, 1000, 1001));
			break;
		}
		UPDTReplaceSasFwTool();
		if (c.inPatch) {
			EXPECT_TRUE(fs::is_directory(fs::symlink_status(dst)));
			EXPECT_EQ(roottest::Tree(dst), fresh);
		} else {
			EXPECT_EQ(roottest::Tree(dst), old);
		}
		if (c.old == Old::Link) {
			EXPECT_EQ(roottest::Tree("/tmp/elsewhere"), old) << "the link was followed";
		}
		if (c.old == Old::Users) {
			EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside(dst, 1000, 1001));
			const auto kept = ReaddirOrder("/tmp/volume1");
			const auto aside = std::find_if(kept.begin(), kept.end(), [](const std::string &n) { return n[0] == '.'; });
			ASSERT_NE(aside, kept.end());
			EXPECT_TRUE(log.Has(dst + " is not root's own, kept whole in /tmp/volume1/" + *aside));
			EXPECT_EQ(kept.size(), 2u);
			continue;
		}
		// Nothing of the private copy stays behind.
		EXPECT_EQ(ReaddirOrder("/tmp/volume1"), std::vector<std::string>{"sas_fw_upgrade_tool"});
		EXPECT_FALSE(log.HasPrefix("remove "));
		EXPECT_FALSE(log.HasPrefix("/bin/cp"));
	}
}

const std::string kSasDst = "/tmp/volume1/sas_fw_upgrade_tool";

// Beside the tool's name the volume holds only root's private directories
// named as the copy's, closed to all others, each holding what the other user
// (65534) put at the name: kept whole, never removed. The kept entries' paths.
std::vector<std::string> ExpectOnlyTheirsKept()
{
	std::vector<std::string> kept;
	for (const auto &name : ReaddirOrder("/tmp/volume1")) {
		if (name == "sas_fw_upgrade_tool")
			continue;
		const std::string dir = "/tmp/volume1/" + name;
		EXPECT_EQ(name.rfind(".sas_fw_upgrade_tool.", 0), 0u) << dir;
		struct stat st = {};
		EXPECT_EQ(lstat(dir.c_str(), &st), 0) << dir;
		EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
		EXPECT_EQ(st.st_uid, 0u) << dir;
		EXPECT_EQ(st.st_mode & 077, 0u) << dir;
		const auto entries = ReaddirOrder(dir);
		EXPECT_FALSE(entries.empty()) << dir;
		for (const auto &e : entries) {
			EXPECT_EQ(lstat((dir + "/" + e).c_str(), &st), 0);
			EXPECT_EQ(st.st_uid, 65534u) << dir << "/" << e;
			kept.push_back(dir + "/" + e);
		}
	}
	return kept;
}

// What the other user put at the name as /tmp/plant.kind says ("none":
// nothing) is kept whole in one private directory, and the log says which.
void ExpectPlantKept(harness::LogCapture &log, const std::string &plant)
{
	const auto kept = ExpectOnlyTheirsKept();
	if (plant == "none") {
		EXPECT_TRUE(kept.empty());
		return;
	}
	ASSERT_EQ(kept.size(), 1u);
	const std::string &at = kept[0];
	struct stat st = {};
	ASSERT_EQ(lstat(at.c_str(), &st), 0);
	if (plant == "dir") {
		EXPECT_TRUE(S_ISDIR(st.st_mode));
		EXPECT_EQ(roottest::Tree(at), (std::map<std::string, std::string>{{"run.sh", "theirs\n"}}));
	} else if (plant == "link") {
		EXPECT_TRUE(S_ISLNK(st.st_mode));
		EXPECT_EQ(fs::read_symlink(at), "/tmp/theirs");
	} else {
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(harness::ReadText(at), "theirs\n");
	}
	EXPECT_TRUE(log.Has("what took " + kSasDst + " is someone else's, kept whole in " + at.substr(0, at.rfind('/'))));
}

// A patch with a SAS firmware tool, and the volume at /tmp/volume1, a sticky
// directory anyone may write to as /tmp is.
void PatchAndOpenVolume()
{
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", "/tmp/patch");
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", "/tmp/volume1");
	ASSERT_EQ(chmod("/tmp", 01777), 0);
	ASSERT_EQ(mkdir("/tmp/volume1", 0755), 0);
	ASSERT_EQ(chmod("/tmp/volume1", 01777), 0);
	harness::WriteText("/tmp/patch/sas_fw_upgrade_tool/fw.bin", "new");
	harness::WriteText("/tmp/patch/sas_fw_upgrade_tool/run.sh", "root's", 0755);
}

// The volume is a directory anyone may write to (/tmp in group mode): another
// user takes the tool's name between its removal and the copy. What they put
// there is swapped out and kept whole in a directory only root can enter, a
// link as it is, and the name holds root's whole copy.
TEST(SasFwTool, NamePlantedAfterRemovalIsSwappedOut)
{
	const std::map<std::string, std::string> fresh = {{"fw.bin", "new"}, {"run.sh", "root's"}};
	const std::string dst = "/tmp/volume1/sas_fw_upgrade_tool";
	for (const char *kind : {"dir", "link", "file"}) {
		SCOPED_TRACE(kind);
		harness::LogCapture log("/dev/log");
		fs::remove_all("/tmp/volume1");
		fs::remove_all("/tmp/patch");
		fs::remove_all("/tmp/theirs");
		ASSERT_NO_FATAL_FAILURE(PatchAndOpenVolume());
		harness::WriteText("/tmp/plant.kind", kind);
		harness::WriteText(dst + "/fw.bin", "old");

		UPDTReplaceSasFwTool();

		struct stat st;
		ASSERT_EQ(lstat(dst.c_str(), &st), 0);
		EXPECT_TRUE(S_ISDIR(st.st_mode));
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(roottest::Tree(dst), fresh);
		EXPECT_NO_FATAL_FAILURE(ExpectPlantKept(log, kind));
		if (std::string(kind) == "link") {
			EXPECT_EQ(roottest::Tree("/tmp/theirs"), (std::map<std::string, std::string>{{"run.sh", "theirs\n"}}))
				<< "the link was followed";
		}
		EXPECT_TRUE(log.Has(dst + " was taken by someone else during the copy, swapped out"));
		EXPECT_FALSE(log.HasPrefix("remove "));
		EXPECT_FALSE(log.HasPrefix("/bin/cp"));
	}
}

// Another user who keeps taking dst, with a script of theirs in it, whenever
// it is free; killed by the caller.
pid_t StartRacer(const std::string &dst, const std::string &script)
{
	pid_t racer = fork();
	if (racer != 0)
		return racer;
	if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
		_exit(1);
	for (;;) {
		if (mkdir(dst.c_str(), 0755) != 0)
			continue;
		int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
		if (fd >= 0)
			close(fd);
	}
}

// The same with real tools and another user who keeps taking the name whenever
// it is free: after every replacement the name holds root's whole copy, and
// what is theirs on the volume is only what is kept in root's private
// directories.
TEST(SasFwTool, RacingUserNeverKeepsTheName)
{
	ASSERT_NO_FATAL_FAILURE(PatchAndOpenVolume());
	const std::map<std::string, std::string> fresh = {{"fw.bin", "new"}, {"run.sh", "root's"}};
	const std::string dst = "/tmp/volume1/sas_fw_upgrade_tool";
	const std::string script = dst + "/run.sh";

	const pid_t racer = StartRacer(dst, script);
	ASSERT_GE(racer, 0);
	for (int i = 0; i < 30; ++i) {
		SCOPED_TRACE(i);
		UPDTReplaceSasFwTool();
		struct stat st = {};
		ASSERT_EQ(lstat(dst.c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(roottest::Tree(dst), fresh);
		ExpectOnlyTheirsKept();
	}
	kill(racer, SIGKILL);
	waitpid(racer, nullptr, 0);
}

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kAuditArch = 0;
#endif

// As a file system that does not know them: renameat2 with any of the
// refused flags fails with EINVAL, for this process and what it starts.
bool RefuseRenameFlags(unsigned refused)
{
	struct sock_filter code[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		// The flags are an unsigned int: the argument's low word.
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])),
		BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, refused, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog prog = {static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
		return false;
	// Checked: a missing file would give ENOENT.
	return renameat2(AT_FDCWD, "/nonexistent", AT_FDCWD, "/nonexistent2", refused & -refused) != 0 &&
	       errno == EINVAL;
}

// Where the volume's file system refuses renameat2's flags, all of them or
// only the exchange, the name still ends as root's whole copy: root's earlier
// copy goes, and what another user put there after the removal is moved out
// and kept whole, a link as it is.
TEST(SasFwTool, RenameFlagsRefusedStillPlaceRootsCopy)
{
	if (kAuditArch == 0)
		GTEST_SKIP() << "no seccomp architecture for this build";
	const std::map<std::string, std::string> fresh = {{"fw.bin", "new"}, {"run.sh", "root's"}};
	const std::string dst = "/tmp/volume1/sas_fw_upgrade_tool";
	const unsigned all = RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT;
	const struct {
		unsigned refused;
		const char *plant; // "none": the old copy goes and nothing takes the name
	} cases[] = {
		{all, "none"},	   {all, "dir"},	     {all, "link"},	    {all, "file"},
		{RENAME_EXCHANGE, "dir"}, {RENAME_EXCHANGE, "link"}, {RENAME_EXCHANGE, "file"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.refused == all ? "all flags refused, " : "exchange refused, ") + c.plant);
		harness::LogCapture log("/dev/log");
		fs::remove_all("/tmp/volume1");
		fs::remove_all("/tmp/patch");
		fs::remove_all("/tmp/theirs");
		ASSERT_NO_FATAL_FAILURE(PatchAndOpenVolume());
		harness::WriteText("/tmp/plant.kind", c.plant);
		harness::WriteText(dst + "/fw.bin", "old");

		ASSERT_EQ(harness::InChild([&] {
				  if (!RefuseRenameFlags(c.refused))
					  return 1;
				  UPDTReplaceSasFwTool();
				  return 0;
			  }),
			  0);

		struct stat st = {};
		EXPECT_EQ(lstat(dst.c_str(), &st), 0) << "the name was left empty";
		EXPECT_TRUE(S_ISDIR(st.st_mode));
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(roottest::Tree(dst), fresh);
		EXPECT_NO_FATAL_FAILURE(ExpectPlantKept(log, c.plant));
		if (std::string(c.plant) == "link") {
			EXPECT_EQ(roottest::Tree("/tmp/theirs"), (std::map<std::string, std::string>{{"run.sh", "theirs\n"}}))
				<< "the link was followed";
		}
		EXPECT_EQ(log.Has(dst + " was taken by someone else during the copy, swapped out"),
			  std::string(c.plant) != "none");
		EXPECT_FALSE(log.HasPrefix("cannot rename "));
		EXPECT_FALSE(log.HasPrefix("remove "));
		EXPECT_FALSE(log.HasPrefix("/bin/cp"));
	}
}

const std::string kSasCopyFailed =
	"/bin/cp -rf -- /tmp/patch/sas_fw_upgrade_tool /tmp/volume1/sas_fw_upgrade_tool fail.";

// The replacement ended well: the name holds root's whole copy, nothing else of
// it is left on the volume (what is theirs is kept), and no failure was logged.
void ExpectRootsCopy(harness::LogCapture &log)
{
	const std::map<std::string, std::string> fresh = {{"fw.bin", "new"}, {"run.sh", "root's"}};
	struct stat st = {};
	EXPECT_EQ(lstat(kSasDst.c_str(), &st), 0) << "the name was left empty";
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(roottest::Tree(kSasDst), fresh);
	ExpectOnlyTheirsKept();
	EXPECT_FALSE(log.Has(kSasCopyFailed));
	EXPECT_FALSE(log.HasPrefix("cannot rename "));
}

// The replacement gave up: the rename of the private copy and the step are
// logged as failed (error: the rename's, or any), and the copy went; its
// private directory stays only with what is theirs in it.
void ExpectGivenUp(harness::LogCapture &log, const char *error)
{
	EXPECT_TRUE(log.Has(kSasCopyFailed));
	const auto renamed = log.Find("cannot rename /tmp/volume1/.sas_fw_upgrade_tool.", false);
	ASSERT_TRUE(renamed.has_value());
	const std::regex shape(R"(cannot rename /tmp/volume1/\.sas_fw_upgrade_tool\.[A-Za-z0-9]{6}/sas_fw_upgrade_tool)"
			       R"( to /tmp/volume1/sas_fw_upgrade_tool \[(.*)\])");
	std::smatch m;
	const std::string text = harness::StripSourcePrefix(renamed->message);
	ASSERT_TRUE(std::regex_match(text, m, shape)) << text;
	if (error) {
		EXPECT_EQ(m[1].str(), error);
	}
	ExpectOnlyTheirsKept();
}

// Where the volume's file system refuses renameat2's flags, another user who
// takes the name again right before and right after every rename wins every
// round the plain renames give them, unless what they put there is an empty
// directory, which a rename replaces. Then the name holds root's whole copy;
// else the step is logged as failed and what stands at the name is theirs as
// they made it: never taken for root's copy, written into or followed; what
// the renames moved out of it is kept.
TEST(SasFwTool, RenameFlagsRefusedNameRetakenAtEveryRename)
{
	if (kAuditArch == 0)
		GTEST_SKIP() << "no seccomp architecture for this build";
	const unsigned all = RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT;
	const std::map<std::string, std::string> theirs = {{"run.sh", "theirs\n"}};
	const struct {
		unsigned refused;
		const char *plant;
		const char *error; // nullptr: root's copy takes the name
	} cases[] = {
		{all, "empty", nullptr},
		{all, "dir", "Directory not empty"},
		{all, "link", "Not a directory"},
		{all, "file", "Not a directory"},
		{RENAME_EXCHANGE, "empty", nullptr},
		{RENAME_EXCHANGE, "dir", "Directory not empty"},
		{RENAME_EXCHANGE, "link", "Not a directory"},
		{RENAME_EXCHANGE, "file", "Not a directory"},
	};
	for (const auto &c : cases) {
		const std::string plant = c.plant;
		SCOPED_TRACE((c.refused == all ? "all flags refused, " : "exchange refused, ") + plant);
		harness::LogCapture log("/dev/log");
		fs::remove_all("/tmp/volume1");
		fs::remove_all("/tmp/patch");
		fs::remove_all("/tmp/theirs");
		ASSERT_NO_FATAL_FAILURE(PatchAndOpenVolume());
		harness::WriteText("/tmp/plant.kind", plant);
		harness::WriteText(kSasDst + "/fw.bin", "old");

		ASSERT_EQ(harness::InChild([&] {
				  if (!RefuseRenameFlags(c.refused))
					  return 1;
				  gRetaken = kSasDst.c_str();
				  UPDTReplaceSasFwTool();
				  return 0;
			  }),
			  0);

		if (!c.error) {
			ExpectRootsCopy(log);
			continue;
		}
		ExpectGivenUp(log, c.error);
		// What the plain renames moved out of the name each round is kept.
		const auto kept = ExpectOnlyTheirsKept();
		ASSERT_FALSE(kept.empty());
		EXPECT_TRUE(log.Has("what took " + kSasDst + " is someone else's, kept whole in " +
				    kept[0].substr(0, kept[0].rfind('/'))));
		struct stat st = {};
		ASSERT_EQ(lstat(kSasDst.c_str(), &st), 0);
		EXPECT_EQ(st.st_uid, 65534u);
		if (plant == "dir") {
			EXPECT_TRUE(S_ISDIR(st.st_mode));
			EXPECT_EQ(roottest::Tree(kSasDst), theirs);
		} else if (plant == "link") {
			EXPECT_TRUE(S_ISLNK(st.st_mode));
			EXPECT_EQ(roottest::Tree("/tmp/theirs"), theirs) << "the link was followed";
		} else {
			EXPECT_TRUE(S_ISREG(st.st_mode));
			EXPECT_EQ(harness::ReadText(kSasDst), "theirs\n");
		}
		EXPECT_FALSE(log.HasPrefix("remove "));
	}
}

// The same against another user who keeps taking the name whenever it is
// free, as RacingUserNeverKeepsTheName has it: a plain rename may lose to them
// every time. Each round ends either with root's whole copy at the name, or
// logged as failed with nothing of root's copy on the volume and the name free
// or theirs as they made it.
TEST(SasFwTool, RenameFlagsRefusedRacingUserNeverKeepsTheName)
{
	if (kAuditArch == 0)
		GTEST_SKIP() << "no seccomp architecture for this build";
	harness::LogCapture log("/dev/log");
	ASSERT_NO_FATAL_FAILURE(PatchAndOpenVolume());
	harness::WriteText("/tmp/plant.kind", "none");

	const pid_t racer = StartRacer(kSasDst, kSasDst + "/run.sh");
	ASSERT_GE(racer, 0);
	for (int i = 0; i < 30; ++i) {
		SCOPED_TRACE(i);
		log.Clear();
		ASSERT_EQ(harness::InChild([&] {
				  if (!RefuseRenameFlags(RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT))
					  return 1;
				  UPDTReplaceSasFwTool();
				  return 0;
			  }),
			  0);
		if (!log.Has(kSasCopyFailed)) {
			ExpectRootsCopy(log);
			continue;
		}
		ExpectGivenUp(log, nullptr);
		struct stat st = {};
		if (lstat(kSasDst.c_str(), &st) == 0) {
			EXPECT_EQ(st.st_uid, 65534u);
			EXPECT_TRUE(S_ISDIR(st.st_mode));
			// Theirs, while they go on making it.
			const auto tree = roottest::Tree(kSasDst);
			EXPECT_TRUE(tree.empty() || tree == (std::map<std::string, std::string>{{"run.sh", ""}}));
		}
	}
	kill(racer, SIGKILL);
	waitpid(racer, nullptr, 0);
}

// As a plain cp -r makes them: the patch's modes less the umask, owned by root.
TEST(SasFwTool, CopyHasThePatchModesLessTheUmask)
{
	const struct {
		const char *name;
		bool dir;
		mode_t patch;
		mode_t copy;
	} entries[] = {
		{"", true, 0750, 0750},
		{"fw.bin", false, 0644, 0644},
		{"run.sh", false, 0777, 0755},
		{"sub", true, 0777, 0755},
		{"sub/key", false, 0600, 0600},
		{"sub/tool.sh", false, 0750, 0750},
	};
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", "/tmp/patch");
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", "/tmp/volume1");
	fs::create_directories("/tmp/volume1");
	const std::string src = "/tmp/patch/sas_fw_upgrade_tool";
	for (const auto &e : entries) {
		if (e.dir)
			fs::create_directories(src + "/" + e.name);
		else
			harness::WriteText(src + "/" + e.name, "x");
	}
	for (const auto &e : entries)
		ASSERT_EQ(chmod((src + "/" + e.name).c_str(), e.patch), 0) << e.name;
	const mode_t saved = umask(022);

	UPDTReplaceSasFwTool();

	umask(saved);
	for (const auto &e : entries) {
		SCOPED_TRACE(e.name);
		struct stat st;
		ASSERT_EQ(lstat(("/tmp/volume1/sas_fw_upgrade_tool/" + std::string(e.name)).c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, e.copy);
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(st.st_gid, 0u);
	}
}

TEST(SasFwTool, CopyFailureIsLogged)
{
	harness::LogCapture log("/dev/log");
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", "/tmp/patch");
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", "/tmp/novolume");
	harness::WriteText("/tmp/patch/sas_fw_upgrade_tool/fw.bin", "new");
	UPDTReplaceSasFwTool();
	EXPECT_TRUE(log.Has("/bin/cp -rf -- /tmp/patch/sas_fw_upgrade_tool /tmp/novolume/sas_fw_upgrade_tool fail."));
	EXPECT_FALSE(fs::exists("/tmp/novolume"));
}

TEST(SyncRootFS, Succeeds)
{
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTSyncRootFS(), 0);
	EXPECT_TRUE(log.Entries().empty());
}

} // namespace
