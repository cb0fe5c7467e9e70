/*
 * Tests the updater's system-partition checks and CheckPackageSize against shell fakes of sfdisk,
 * mount and umount that only record their arguments. Each case lays out the disk by writing
 * /tmp/sfdisk.<n> listing lines through SetGeometry. It writes the patch's and the installed
 * system's key files through WriteKeys. Then it calls the function under test and compares the
 * return value, the /dev/log lines, the message file and the recorded mount and umount arguments.
 * Volumes mounts real tmpfs file systems for the volume-room rule of older systems. Only the RAID
 * case gets a loop-backed ext2 image at /dev/md0.
 */
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "quorhw/partition.h"
#include "sandbox.h"
#include "updater.h"

namespace fs = std::filesystem;

namespace {

// The partition tool prints /tmp/sfdisk.<n> for "-N<n>": each case lays out the
// disk it wants, a missing file is a partition the tool cannot list.
constexpr const char *kFakeSfdisk = R"(#!/bin/sh
echo "$@" >> /tmp/sfdisk.args
f=/tmp/sfdisk.${3#-N}
[ -f "$f" ] && cat "$f"
exit 0
)";
// mount and umount record their arguments; mount exits as /tmp/mount.status says
// and mounts nothing: the case puts the disk's system under /tmpRoot itself.
constexpr const char *kFakeMount = R"(#!/bin/sh
echo "$@" >> /tmp/mount.args
exit $(cat /tmp/mount.status 2>/dev/null || echo 0)
)";
// umount always succeeds, so only the recorded arguments tell whether the updater unmounted.
constexpr const char *kFakeUmount = R"(#!/bin/sh
echo "$@" >> /tmp/umount.args
exit 0
)";

constexpr const char *kRaidCase = "SysPartitionSpace.RaidDeviceSize";
// The image is 16 MiB, which is 16384 KB of room for the RAID case.
constexpr unsigned kRaidMiB = 16;

} // namespace

// Every case gets the three fakes. The RAID case also gets an image attached as /dev/md0, but only
// when loop devices exist and the image could be built; otherwise that test skips itself.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	box.AddTool(QUOR_SFDISK, kFakeSfdisk);
	box.AddTool("/bin/mount", kFakeMount);
	box.AddTool("/bin/umount", kFakeUmount);
	if (test == kRaidCase && harness::LoopDevicesAvailable()) {
		box.MakeDir("/var/tmp");
		// The image is built at the host side of the sandbox's /var/tmp, which is created just
		// before.
		std::string image = box.HostPath("/var/tmp/md0.img");
		if (harness::MakeExtImage(image, "ext2", kRaidMiB))
			box.AttachImage(image, "/dev/md0");
	}
}

namespace {

using harness::ReadText;
using harness::WriteText;

constexpr const char *kPatchDir = "/tmp/patch";
constexpr const char *kSysConf = "/etc.defaults/quorinfo.conf";
constexpr const char *kUnique = "quor_x86_ts-x53";
// This is the extramsg text expected whenever the system partition's room refuses the patch.
constexpr const char *kSystemSpaceText = "System volume is insufficient to extract upgrade patch, please backup all "
					 "files and restore to factory default.";
// 2^32 is added to sector counts to show that no 32-bit count of sectors is used, and to make a
// count of KB wrap.
constexpr uint64_t k4G = 1ull << 32;

// A key's new value, kDrop to leave it out; the key kNoFile leaves the whole file out.
const char *const kDrop = nullptr;
constexpr const char *kNoFile = "-";
struct Change {
	const char *key;
	const char *value;
};
using Changes = std::vector<Change>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// This is the baseline patch: 6.3 build 8100 for kUnique, unpacking 102400 KB into the system
// partition.
const Pairs kPatch = {
	{"majorversion", "6"},	   {"minorversion", "3"},	  {"buildphase", "0"},
	{"productversion", "6.3"}, {"buildnumber", "8100"},	  {"unique", kUnique},
	{"extractsize", "102400"}, {"packageextractsize", "1024"}, {"indexdbextractsize", "0"},
	{"quorhdpackimgextractsize", "0"},
};
// The installed 6.2 build 7400 is older than the patch, so the baseline case is accepted.
const Pairs kSystem = {
	{"majorversion", "6"}, {"minorversion", "2"}, {"buildphase", "0"}, {"productversion", "6.2"}, {"buildnumber", "7400"},
};
const Pairs kSettings = {{"unique", kUnique}};

// pairs is taken by value, so changes never touch the constants. A change erases every pair with
// its key and appends the new value at the end; kDrop only erases. The first kNoFile change
// deletes the file and ends the call, which discards any other change. Each pair is written as
// key="value" on its own line.
void WriteKeys(const std::string &path, Pairs pairs, const Changes &changes)
{
	for (const auto &c : changes) {
		if (strcmp(c.key, kNoFile) == 0) {
			fs::remove(path);
			return;
		}
		std::erase_if(pairs, [&](const auto &p) { return p.first == c.key; });
		if (c.value)
			pairs.emplace_back(c.key, c.value);
	}
	std::string text;
	for (const auto &[k, v] : pairs)
		text += k + "=\"" + v + "\"\n";
	WriteText(path, text);
}

// The installed system below root ("" for "/").
void WriteSystem(const std::string &root, const Changes &version, const Changes &settings)
{
	WriteKeys(root + "/etc.defaults/VERSION", kSystem, version);
	WriteKeys(root + kSysConf, kSettings, settings);
}

// One partition's listing line.
void SetPartition(int n, uint64_t start, uint64_t sectors)
{
	// The line reads "/dev/sdaN START END SECTORS 83 Linux" with END = START + SECTORS - 1. For
	// example, partition 1 of 530082 sectors from 2048 gives "/dev/sda1 2048 532129 530082 83
	// Linux".
	WriteText("/tmp/sfdisk." + std::to_string(n), "/dev/sda" + std::to_string(n) + " " + std::to_string(start) +
							    " " + std::to_string(start + sectors - 1) + " " +
							    std::to_string(sectors) + " 83 Linux\n");
}

// Both files are removed first, so a zero argument leaves that partition unlisted. The system
// partition always starts at 2048, and partition 3 always spans 1000000 sectors.
void SetGeometry(uint64_t systemSectors, uint64_t thirdStart, int systemNo = 1, int thirdNo = 3)
{
	fs::remove("/tmp/sfdisk." + std::to_string(systemNo));
	fs::remove("/tmp/sfdisk." + std::to_string(thirdNo));
	if (systemSectors)
		SetPartition(systemNo, 2048, systemSectors);
	if (thirdStart)
		SetPartition(thirdNo, thirdStart, 1000000);
}

// A roomy system partition that no rule will refuse.
void SetRoomyDisk()
{
	// 4980736 sectors are 2490368 KB, which fits the baseline patch's 102400 KB and its 10240 KB
	// margin many times over.
	SetGeometry(4980736, 9000000);
}

// bytes becomes the tmpfs size option, and readOnly mounts it MS_RDONLY.
struct Volume {
	const char *path;
	unsigned long long bytes;
	bool readOnly = false;
};

// tmpfs volumes of known size, unmounted again on scope exit.
class Volumes {
public:
	// A failed mount records a non-fatal test failure and goes on. Only mounted paths are
	// remembered, so the destructor unmounts just those; copying is deleted so that no path is
	// unmounted twice.
	explicit Volumes(const std::vector<Volume> &vols)
	{
		for (const auto &v : vols) {
			fs::create_directories(v.path);
			std::string opts = "size=" + std::to_string(v.bytes);
			if (mount("tmpfs", v.path, "tmpfs", v.readOnly ? MS_RDONLY : 0, opts.c_str()) == 0)
				mounted_.push_back(v.path);
			else
				ADD_FAILURE() << "cannot mount a tmpfs at " << v.path;
		}
	}
	~Volumes()
	{
		for (const auto &p : mounted_)
			umount(p.c_str());
	}
	Volumes(const Volumes &) = delete;
	Volumes &operator=(const Volumes &) = delete;

private:
	std::vector<std::string> mounted_;
};

// err starts at -1, so an Outcome that was never filled cannot pass as success.
struct Outcome {
	int err = -1;
	PatchIdentity patch{};
	std::string mounts, umounts;
};

Outcome Analyse(int network)
{
	// Stale records of an earlier case would otherwise be read as this run's.
	for (const char *f : {"/tmp/mount.args", "/tmp/umount.args", UPDT_SZF_MESSAGE})
		fs::remove(f);
	// The patch is read from kPatchDir, as the logged "/tmp/patch/VERSION" shows.
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchDir);
	gIsNetworkInstall = network;
	Outcome o;
	// Filling the record with 0xA5 lets the missing-VERSION cases prove that CheckPackageSize
	// zeroes it.
	memset(&o.patch, 0xA5, sizeof(o.patch));
	o.err = CheckPackageSize(network, &o.patch);
	o.mounts = ReadText("/tmp/mount.args");
	o.umounts = ReadText("/tmp/umount.args");
	return o;
}

std::string ExtraMessage()
{
	// "(none)" when there is no message file matches what Quoted gives for nullptr.
	return fs::exists(UPDT_SZF_MESSAGE) ? ReadText(UPDT_SZF_MESSAGE) : "(none)";
}

std::string Quoted(const char *text)
{
	// The message file is expected to hold a single extramsg="..." line.
	return text ? std::string("extramsg=\"") + text + "\"\n" : "(none)";
}

bool IsZero(const void *p, size_t n)
{
	const auto *b = static_cast<const unsigned char *>(p);
	for (size_t i = 0; i < n; ++i)
		if (b[i])
			return false;
	return true;
}

// A key's value in the patch's VERSION after changes.
std::string PatchValue(const Changes &changes, const std::string &key)
{
	std::string value;
	for (const auto &[k, v] : kPatch)
		if (k == key)
			value = v;
	for (const auto &c : changes)
		if (c.key == key && c.value)
			value = c.value;
	return value;
}

// The need is the archive plus a 10240 KB margin. For example, room 361431 with extract 351192
// gives "System Partition is not sufficient. (361431 < 361432)".
std::string NotSufficient(uint64_t room, long long extract)
{
	return "System Partition is not sufficient. (" + std::to_string(room) + " < " + std::to_string(extract + 10240) +
	       ")";
}

// The cases show the rule: a partition is resizable only when its sector count is exactly 530082
// or 273042 and partition 3 starts at or after 1333332. Neighbours one sector off are refused, and
// so is 530082 plus 2^32, so all 64 bits count. An earlier start of partition 3 is logged with its
// value; an unlisted one logs the failed RCPartitionConfigs and returns 0.
TEST(SysPartitionResizable, StartAndSize)
{
	const struct {
		uint64_t sectors, thirdStart; // thirdStart 0: partition 3 cannot be listed
		int ret;
		std::string logged;
	} cases[] = {
		{530082, 1333332, 1, ""},
		{273042, 1333332, 1, ""},
		{273042, 9000000, 1, ""},
		{530081, 1333332, 0, ""},
		{530083, 1333332, 0, ""},
		{530082 + k4G, 1333332, 0, ""},
		{530082, 1333331, 0, "System Partition is not resizeable. (1333331)"},
		{273042, 63, 0, "System Partition is not resizeable. (63)"},
		{530082, 0, 0, "RCPartitionConfigs(/dev/sda3) failed"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.sectors) + " at " + std::to_string(c.thirdStart));
		// Only partition 3 is listed; the sector count comes in as the argument.
		SetGeometry(0, c.thirdStart);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTIsSysPartitionResizable(c.sectors), c.ret);
		if (!c.logged.empty()) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
}

// Room in KB is half the sectors, rounded down, with the 32-bit wrap shown by the last rows. For a
// resizable partition it is 361431 whatever the size. The patch passes only when extract + 10240
// <= room: for example, 530082 sectors before a start of 1333331 give 265041, so 254801 passes and
// 254802 fails.
TEST(SysPartitionSpace, RoomByGeometry)
{
	const struct {
		const char *name;
		uint64_t sectors, thirdStart; // 0: the partition cannot be listed
		long long extract;
		int ret;
		std::string logged;
	} cases[] = {
		{"enlarged, room less 10240", 530082, 1333332, 361431 - 10240, 1, ""},
		{"enlarged, room less 10239", 530082, 1333332, 361431 - 10239, 0, NotSufficient(361431, 361431 - 10239)},
		{"small enlarged, room less 10240", 273042, 1333332, 361431 - 10240, 1, ""},
		{"start not beyond 1333331, half", 530082, 1333331, 265041 - 10240, 1, ""},
		{"start not beyond 1333331, too big", 530082, 1333331, 265041 - 10239, 0,
		 NotSufficient(265041, 265041 - 10239)},
		{"odd size rounds down", 273043, 1333332, 136521 - 10240, 1, ""},
		{"odd size, too big", 273043, 1333332, 136521 - 10239, 0, NotSufficient(136521, 136521 - 10239)},
		{"partition 3 not listed, half", 530082, 0, 265041 - 10240, 1, ""},
		{"nothing to unpack", 20478, 9000000, 0, 0, NotSufficient(10239, 0)},
		{"nothing to unpack, a KB more", 20480, 9000000, 0, 1, ""},
		// A 32-bit count of KB: the bits above are lost.
		{"room wraps at 4 TiB", 2 * (k4G + 20000), 9000000, 20000 - 10240, 1, ""},
		{"room wraps, too big", 2 * (k4G + 20000), 9000000, 20000 - 10239, 0, NotSufficient(20000, 20000 - 10239)},
		{"system partition not listed", 0, 9000000, 0, 0, "RCPartitionConfigs(/dev/sda1) failed"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetGeometry(c.sectors, c.thirdStart);
		fs::remove("/tmp/sfdisk.args");
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTCheckSysPartitionSpace(c.extract), c.ret);
		if (!c.logged.empty()) {
			EXPECT_TRUE(log.Has(c.logged));
		}
		// The first call lists partition 1 of /dev/sda in sectors. The fake takes the third
		// argument -N1 and prints /tmp/sfdisk.1.
		EXPECT_EQ(ReadText("/tmp/sfdisk.args").substr(0, 20), "-l -uS -N1 /dev/sda\n");
	}
}

TEST(SysPartitionSpace, CloudPartnerEditionUsesPartitions5And7)
{
	// oru_zms set without supportraid switches the rules to partitions 5 and 7.
	WriteText(kSysConf, "unique=\"" + std::string(kUnique) + "\"\noru_zms=\"yes\"\n");
	// Partitions 1 and 3 would give other answers.
	SetGeometry(20000000, 100);
	SetGeometry(530082, 1333332, 5, 7);
	EXPECT_EQ(UPDTIsSysPartitionResizable(530082), 1);
	EXPECT_EQ(UPDTCheckSysPartitionSpace(361431 - 10240), 1);
	EXPECT_EQ(UPDTCheckSysPartitionSpace(361431 - 10239), 0);
	SetGeometry(530082, 1333331, 5, 7);
	EXPECT_EQ(UPDTCheckSysPartitionSpace(265041 - 10240), 1);
	EXPECT_EQ(UPDTCheckSysPartitionSpace(265041 - 10239), 0);
}

TEST(SysPartitionSpace, RaidDeviceSize)
{
	struct stat st;
	if (stat("/dev/md0", &st) != 0 || !S_ISBLK(st.st_mode))
		GTEST_SKIP() << "no loop device for the RAID device at /dev/md0 (/dev/loop-control)";
	WriteText(kSysConf, "unique=\"" + std::string(kUnique) + "\"\nsupportraid=\"yes\"\n");
	// The partition table does not count on a RAID system.
	SetGeometry(20, 100);
	const long long room = kRaidMiB * 1024;
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTCheckSysPartitionSpace(room - 10240), 1);
	EXPECT_EQ(UPDTCheckSysPartitionSpace(room - 10239), 0);
	EXPECT_TRUE(log.Has(NotSufficient(room, room - 10239)));
	// On a RAID system the partition tool is never run.
	EXPECT_FALSE(fs::exists("/tmp/sfdisk.args"));
}

TEST(SysPartitionSpace, RaidWithoutDeviceFails)
{
	WriteText(kSysConf, "unique=\"" + std::string(kUnique) + "\"\nsupportraid=\"yes\"\n");
	SetRoomyDisk();
	harness::LogCapture log("/dev/log");
	// Without /dev/md0, even an empty archive is refused.
	EXPECT_EQ(UPDTCheckSysPartitionSpace(0), 0);
	EXPECT_TRUE(log.Has("Failed to open [/dev/md0]"));

	// Something that is no block device has no size to ask for.
	WriteText("/dev/md0", std::string(64 * 1024, 'x'));
	// The skip comes after the first half, which has already run.
	if (!fs::is_regular_file("/dev/md0"))
		GTEST_SKIP() << "cannot put a regular file at /dev/md0";
	EXPECT_EQ(UPDTCheckSysPartitionSpace(0), 0);
	EXPECT_TRUE(log.Has("Failed to ioctl get size [BLKGETSIZE64]"));
}

TEST(CheckPackageSize, ErrorNumbers)
{
	// These are two 128-character names that differ only in the last character: once as another
	// letter, once as the same letter in upper case.
	const std::string longUnique(128, 'q');
	std::string longOther = longUnique;
	longOther[127] = 'r';
	std::string longUpper = longUnique;
	longUpper[127] = 'Q';
	const struct {
		const char *name;
		int network;
		Changes patch, system, settings;
		int err;
		const char *extramsg; // nullptr: no message file
		std::string logged;
	} cases[] = {
		{"accepted", 0, {}, {}, {}, 0, nullptr, "orgBuildNumber = 7400, newBuildNumber=8100"},
		{"accepted, network install", 1, {}, {}, {}, 0, nullptr, ""},
		{"no patch VERSION", 0, {{kNoFile, kDrop}}, {}, {}, 7, nullptr, "the file [/tmp/patch/VERSION]"},
		{"no patch VERSION, network install", 1, {{kNoFile, kDrop}}, {}, {}, 7, nullptr, ""},
		{"patch without extractsize", 0, {{"extractsize", kDrop}}, {}, {}, 7, nullptr, "Fail to get patch size"},
		{"patch without unique", 0, {{"unique", kDrop}}, {}, {}, 9, nullptr, ""},
		{"patch without unique, network install", 1, {{"unique", kDrop}}, {}, {}, 9, nullptr, ""},
		{"archive too big", 0, {{"extractsize", "2480129"}}, {}, {}, 16, kSystemSpaceText,
		 NotSufficient(2490368, 2480129)},
		{"archive just fits", 0, {{"extractsize", "2480128"}}, {}, {}, 0, nullptr, ""},
		{"archive too big, network install", 1, {{"extractsize", "2480129"}}, {}, {}, 16, kSystemSpaceText, ""},
		// The room is checked before the installed system is read.
		{"archive too big, no system VERSION", 0, {{"extractsize", "99999999"}}, {{kNoFile, kDrop}}, {}, 16,
		 kSystemSpaceText, ""},
		{"no system VERSION", 0, {}, {{kNoFile, kDrop}}, {}, 6, nullptr, ""},
		{"no system VERSION, network install", 1, {}, {{kNoFile, kDrop}}, {}, 6, nullptr, ""},
		{"system without unique", 0, {}, {}, {{"unique", kDrop}}, 8, nullptr, ""},
		{"system without unique, network install", 1, {}, {}, {{"unique", kDrop}}, 8, nullptr, ""},
		{"same build", 0, {{"buildnumber", "7400"}}, {}, {}, 10, nullptr, "orgBuildNumber = 7400, newBuildNumber=7400"},
		{"same build, network install", 1, {{"buildnumber", "7400"}}, {}, {}, 0, nullptr, ""},
		{"older build, network install", 1, {{"buildnumber", "7399"}}, {}, {}, 10, nullptr, ""},
		{"patch major 1", 0, {{"majorversion", "1"}, {"minorversion", "50"}}, {}, {}, 13, nullptr,
		 "orgMajorVersion=6, patch version: 1"},
		{"patch major 1, network install", 1, {{"majorversion", "1"}, {"minorversion", "50"}}, {}, {}, 13, nullptr,
		 ""},
		{"installed 7320", 0, {}, {{"buildnumber", "7320"}}, {}, 20, "Please upgrade to ZMS 6.0-7321 first.", ""},
		// The version rule comes before the model rule.
		{"installed 7320, other model", 0, {}, {{"buildnumber", "7320"}}, {{"unique", "other"}}, 20,
		 "Please upgrade to ZMS 6.0-7321 first.", ""},
		{"other model", 0, {}, {}, {{"unique", "quor_arm_ts-x31"}}, 12, nullptr,
		 "Org Unique = [quor_arm_ts-x31], New Unique=[quor_x86_ts-x53]"},
		{"other model, network install", 1, {}, {}, {{"unique", "quor_arm_ts-x31"}}, 12, nullptr, ""},
		{"model in other case", 0, {}, {}, {{"unique", "QUOR_X86_TS-X53"}}, 0, nullptr, ""},
		{"longer model name", 0, {}, {}, {{"unique", "quor_x86_ts-x53a"}}, 12, nullptr, ""},
		{"128 characters, last differs", 0, {{"unique", longUnique.c_str()}}, {}, {{"unique", longOther.c_str()}},
		 12, nullptr, ""},
		{"128 characters, last in other case", 0, {{"unique", longUnique.c_str()}}, {},
		 {{"unique", longUpper.c_str()}}, 0, nullptr, ""},
		// Only builds below 7278 need room on a volume, and none is mounted here.
		{"huge packages", 0, {{"packageextractsize", "999999999"}}, {}, {}, 0, nullptr, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetRoomyDisk();
		WriteKeys(std::string(kPatchDir) + "/VERSION", kPatch, c.patch);
		WriteSystem("", c.system, c.settings);
		// The fake mount mounts nothing, so a disk system left under /tmpRoot by an earlier case
		// would be read as this one's.
		fs::remove_all(UPDT_ROOT_MOUNT_POINT);
		harness::LogCapture log("/dev/log");
		Outcome o = Analyse(c.network);
		EXPECT_EQ(o.err, c.err);
		EXPECT_EQ(ExtraMessage(), Quoted(c.extramsg));
		if (!c.logged.empty()) {
			EXPECT_TRUE(log.Has(c.logged));
		}
		// A network install unmounts before every return; nothing else does.
		EXPECT_EQ(o.umounts, c.network ? "-f /tmpRoot\n" : "");
		// /dev/sda1 is mounted only on accepted network runs, so every refusal comes before the
		// mount.
		EXPECT_EQ(o.mounts, c.network && c.err == 0 ? "/dev/sda1 /tmpRoot\n" : "");
		// The zeroed record is checked only where the patch VERSION itself is missing.
		if (c.err == 7 && strcmp(c.patch[0].key, kNoFile) == 0) {
			EXPECT_TRUE(IsZero(&o.patch, sizeof(o.patch))) << "the record is cleared first";
		}
		// The run keeps the record for the archive step.
		if (c.err == 0 || c.err >= 10) {
			// The record holds the patch's values, not the installed system's.
			EXPECT_EQ(o.patch.extractsize, atoll(PatchValue(c.patch, "extractsize").c_str()));
			EXPECT_EQ(o.patch.buildnumber, atoi(PatchValue(c.patch, "buildnumber").c_str()));
			EXPECT_STREQ(o.patch.unique, PatchValue(c.patch, "unique").c_str());
		}
	}
}

// Only builds below 7278 apply this rule. A writable volume path of /volume plus digits counts as
// internal; other paths, such as /volumeUSB1 or /volume1a, count as external. The patch passes
// when an internal volume's free KB exceed twice packageextractsize: 2048 KB fails 1024 and passes
// 1023. The refusal names need / 1024 + 1 MB, for example 2000 KB as 2.00 MB.
TEST(CheckPackageSize, VolumeRoomOfOlderSystems)
{
	constexpr unsigned long long MiB = 1024 * 1024;
	const std::string find = "[CheckPackageSize] Find ";
	const struct {
		const char *name;
		std::vector<Volume> volumes;
		const char *build, *packages;
		int err;
		const char *extramsg;
		const char *found;  // the "Find" line after find, nullptr: none
		const char *result; // the "CheckPackageSize, err=" line, nullptr: none
	} cases[] = {
		{"no volume mounted", {}, "7277", "1048576", 0, nullptr, nullptr, "0"},
		{"room of exactly twice the packages", {{"/volume1", 2 * MiB}}, "7277", "1024", 16,
		 "Insufficient capacity for update. Please make sure the volume has at least 3.00 MB available.",
		 "[1] internal volume, external volume count= [0]", "-1"},
		// tmpfs counts whole pages and the need is even: 2 KB is the smallest step.
		{"room of twice the packages and 2 KB", {{"/volume1", 2 * MiB}}, "7277", "1023", 0, nullptr,
		 "[1] internal volume, external volume count= [0]", "0"},
		// The number of MB is need / 1024 rounded down, plus one.
		{"need not whole MB", {{"/volume1", 1 * MiB}}, "7277", "1000", 16,
		 "Insufficient capacity for update. Please make sure the volume has at least 2.00 MB available.",
		 "[1] internal volume, external volume count= [0]", "-1"},
		{"1 GiB of packages", {{"/volume1", 2 * MiB}}, "7277", "1048576", 16,
		 "Insufficient capacity for update. Please make sure the volume has at least 2049.00 MB available.",
		 "[1] internal volume, external volume count= [0]", "-1"},
		{"64 MiB volume, 32768 KB of packages", {{"/volume1", 64 * MiB}}, "7277", "32768", 16,
		 "Insufficient capacity for update. Please make sure the volume has at least 65.00 MB available.",
		 "[1] internal volume, external volume count= [0]", "-1"},
		{"64 MiB volume, 32767 KB of packages", {{"/volume1", 64 * MiB}}, "7277", "32767", 0, nullptr,
		 "[1] internal volume, external volume count= [0]", "0"},
		// Twice the largest size cannot be had: no volume holds it.
		{"largest size of packages", {{"/volume1", 64 * MiB}}, "7277", "9223372036854775807", 16,
		 "Insufficient capacity for update. Please make sure the volume has at least 9007199254740992.00 MB "
		 "available.",
		 "[1] internal volume, external volume count= [0]", "-1"},
		{"installed 7278", {{"/volume1", 2 * MiB}}, "7278", "1048576", 0, nullptr, nullptr, nullptr},
		{"only external volumes", {{"/volumeUSB1", 64 * MiB}, {"/volumeX1", 64 * MiB}}, "7277", "1048576", 0,
		 nullptr, nullptr, "0"},
		{"not a volume path counts as external", {{"/volume1a", 64 * MiB}}, "7277", "1048576", 0, nullptr,
		 nullptr, "0"},
		{"external volume does not help", {{"/volumeUSB1", 64 * MiB}, {"/volume1", 2 * MiB}}, "7277", "1024", 16,
		 "Insufficient capacity for update. Please make sure the volume has at least 3.00 MB available.",
		 "[2] internal volume, external volume count= [1]", "-1"},
		{"second internal volume has room", {{"/volume1", 2 * MiB}, {"/volume2", 64 * MiB}}, "7277", "1024", 0,
		 nullptr, "[2] internal volume, external volume count= [0]", "0"},
		{"read-only volume is not listed", {{"/volume1", 2 * MiB, true}}, "7277", "1024", 0, nullptr, nullptr,
		 "0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetRoomyDisk();
		// Only packageextractsize differs from the baseline patch.
		WriteKeys(std::string(kPatchDir) + "/VERSION", kPatch, {{"packageextractsize", c.packages}});
		// The build decides whether the volume rule applies; 7277 is the newest build that still
		// needs it.
		WriteSystem("", {{"buildnumber", c.build}}, {});
		fs::remove_all(UPDT_ROOT_MOUNT_POINT);
		Volumes volumes(c.volumes);
		harness::LogCapture log("/dev/log");
		// Older systems reach the room rule only from the installer.
		Outcome o = Analyse(1);
		EXPECT_EQ(o.err, c.err);
		EXPECT_EQ(ExtraMessage(), Quoted(c.extramsg));
		if (c.found) {
			EXPECT_TRUE(log.Has(find + c.found));
		} else {
			EXPECT_FALSE(log.HasPrefix(find));
		}
		// Each case expects exactly the named result line, or neither line when result is nullptr.
		for (const char *r : {"0", "-1"})
			EXPECT_EQ(log.Has(std::string("CheckPackageSize, err=") + r), c.result && strcmp(c.result, r) == 0)
				<< r;
		EXPECT_EQ(o.umounts, "-f /tmpRoot\n");
		// A passed rule goes on to the system on the disk.
		EXPECT_EQ(o.mounts, c.err == 0 ? "/dev/sda1 /tmpRoot\n" : "");
	}
}

// A network install mounts /dev/sda1 at /tmpRoot and applies the version rules to the system found
// there. A mount failure gives 5; a missing disk system or missing unique is accepted. A newer
// build or major 1 is refused, while the stepping stone and model rules are not applied to the
// disk. Every case mounts and unmounts once and writes no message file.
TEST(CheckPackageSize, NetworkInstallChecksTheSystemOnTheDisk)
{
	const struct {
		const char *name;
		const char *mountStatus;
		bool diskSystem;
		Changes disk, root;
		int err;
		std::string logged;
	} cases[] = {
		{"no mountable disk", "32", false, {}, {}, 5, "fail to mount root partition at /tmpRoot"},
		{"no system on the disk", "0", false, {}, {}, 0, ""},
		{"disk without unique", "0", true, {}, {{"unique", kDrop}}, 0, ""},
		{"newer build on the disk", "0", true, {{"buildnumber", "8200"}}, {}, 10,
		 "orgBuildNumber = 8200, newBuildNumber=8100"},
		{"same build on the disk", "0", true, {{"buildnumber", "8100"}}, {}, 0,
		 "orgBuildNumber = 8100, newBuildNumber=8100"},
		// The installer's rules hold for the disk too: no stepping stone needed.
		{"old build on the disk", "0", true, {{"buildnumber", "7000"}}, {}, 0, ""},
		{"major 1 on the disk", "0", true, {{"majorversion", "1"}, {"minorversion", "50"}}, {}, 13,
		 "orgMajorVersion=1, patch version: 6"},
		// The disk of another model is not the model rule's business.
		{"other model on the disk", "0", true, {}, {{"unique", "other"}}, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetRoomyDisk();
		WriteKeys(std::string(kPatchDir) + "/VERSION", kPatch, {});
		WriteSystem("", {}, {});
		fs::remove_all(UPDT_ROOT_MOUNT_POINT);
		// The disk's system is written straight under /tmpRoot, because the fake mount puts
		// nothing there.
		if (c.diskSystem)
			WriteSystem(UPDT_ROOT_MOUNT_POINT, c.disk, c.root);
		WriteText("/tmp/mount.status", c.mountStatus);
		harness::LogCapture log("/dev/log");
		Outcome o = Analyse(1);
		EXPECT_EQ(o.err, c.err);
		if (!c.logged.empty()) {
			EXPECT_TRUE(log.Has(c.logged));
		}
		EXPECT_EQ(o.mounts, "/dev/sda1 /tmpRoot\n");
		EXPECT_EQ(o.umounts, "-f /tmpRoot\n");
		EXPECT_EQ(ExtraMessage(), "(none)");
	}
}

TEST(CheckPackageSize, RefusedMessageFileIsLogged)
{
	const struct {
		const char *name;
		Changes patch;
		bool volume;
	} cases[] = {
		{"system partition", {{"extractsize", "99999999"}}, false},
		{"volume", {{"packageextractsize", "1048576"}}, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetRoomyDisk();
		WriteKeys(std::string(kPatchDir) + "/VERSION", kPatch, c.patch);
		// Build 7277 keeps the volume rule active for the volume case.
		WriteSystem("", {{"buildnumber", "7277"}}, {});
		Volumes volumes(c.volume ? std::vector<Volume>{{"/volume1", 1024 * 1024}} : std::vector<Volume>{});
		harness::LogCapture log("/dev/log");
		// The directory is set here because Analyse would delete the message path that this case
		// blocks.
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchDir);
		// A mount point, which can be neither removed nor moved aside: the
		// writer refuses it.
		fs::remove_all(UPDT_SZF_MESSAGE);
		fs::create_directories(UPDT_SZF_MESSAGE);
		ASSERT_EQ(mount("busy", UPDT_SZF_MESSAGE, "tmpfs", 0, nullptr), 0) << strerror(errno);
		PatchIdentity p{};
		// The refusal stands even though its message cannot be written.
		EXPECT_EQ(CheckPackageSize(1, &p), 16);
		EXPECT_TRUE(log.HasPrefix("Failed to QLIBCFileSetKeyValue[0x0900 "));
		EXPECT_TRUE(fs::is_directory(UPDT_SZF_MESSAGE));
		// Unmounting and removing the blocker lets the next case and test write the message again.
		umount(UPDT_SZF_MESSAGE);
		fs::remove_all(UPDT_SZF_MESSAGE);
	}
}

} // namespace
