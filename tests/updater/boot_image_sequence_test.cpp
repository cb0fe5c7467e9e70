// The boot-device and eMMC sequences of the flash phase on loop-backed ext2
// boot partitions (/dev/quorboot2, /dev/sda4).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "files.h"
#include "log_capture.h"
#include "quorhw/boot.h"
#include "quorhw/manutil.h"
#include "quorhw/system.h"
#include "sandbox.h"
#include "updater.h"

HARNESS_SANDBOX_BINDS(TEST_TOOLS_DIR "/cksum", boottest::kRealCksum, "/usr/bin/mount", boottest::kRealMount);

namespace {

constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Notes at each sync whether the set still stands and the partition holds
// its copy of hda1.tgz (as after a put-back).
constexpr const char *kSyncCalls = "/run/sync.calls";
constexpr const char *kNotingSync = R"(#!/bin/sh
set=gone
[ -e /run/volume1/quorb@ckup/images.done ] && set=standing
back=no
cmp -s /tmp/bootmnt/hda1.tgz /run/volume1/quorb@ckup/hda1.tgz && back=yes
echo "set $set, put back $back" >> /run/sync.calls
)";

} // namespace

// The 5 s waits between verifications pass fifty times faster under libfaketime
// (it shortens sleep() itself).
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	box.AddTool("/usr/bin/cksum", boottest::kCksumWrapper);
	box.AddTool(QUOR_SYSTEM_DUMP_TOOL, boottest::kDumpTool);
	box.AddTool("/bin/mount", boottest::kMountWrapper);
	if (test.find("Sync") != std::string::npos)
		box.AddTool("/bin/sync", kNotingSync);
	box.SetKernel("quor_dyn_module", "1\n");
	box.SetKernel("quor_install_flag", "");
	if (access(kFaketime, R_OK) == 0 && test.find("BootDevice") != std::string::npos) {
		box.SetEnv("LD_PRELOAD", kFaketime);
		box.SetEnv("FAKETIME", "+0 x50");
		const char *asan = getenv("ASAN_OPTIONS");
		std::string options = asan && *asan ? std::string(asan) + ":" : "";
		box.SetEnv("ASAN_OPTIONS", options + "verify_asan_link_order=0");
	}
	if (!harness::LoopDevicesAvailable())
		return;
	// A case named for both systems gets both partitions.
	const bool bootDevice = test.find("BootDevice") != std::string::npos;
	std::vector<const char *> devices;
	if (bootDevice)
		devices.push_back("/dev/quorboot2");
	if (!bootDevice || test.find("Emmc") != std::string::npos)
		devices.push_back("/dev/sda4");
	for (const char *device : devices) {
		std::string image = box.HostPath(std::string("/run/") + (device + 5) + ".img");
		if (harness::MakeExtImage(image, "ext2", 8))
			box.AttachImage(image, device);
	}
}

namespace {

using namespace boottest;
namespace fs = std::filesystem;

constexpr const char *kLook = "/run/look";

// Sources mounted at dir.
std::vector<std::string> MountsAt(const std::string &dir)
{
	std::vector<std::string> sources;
	for (const auto &line : Lines("/proc/mounts")) {
		std::istringstream fields(line);
		std::string source, target;
		fields >> source >> target;
		if (target == dir)
			sources.push_back(source);
	}
	return sources;
}

int SemValue()
{
	int id = semget(QUOR_BOOT_SEM_KEY, 1, 0);
	return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// The partition's files, looked at through a mount of our own.
std::map<std::string, std::string> PartitionFiles(const char *device)
{
	fs::create_directories(kLook);
	if (mount(device, kLook, "ext2", 0, nullptr) != 0)
		return {{"mount failed", device}};
	auto files = Files(kLook);
	umount(kLook);
	return files;
}

void SetPartition(const char *device, const std::map<std::string, std::string> &files)
{
	fs::create_directories(kLook);
	ASSERT_EQ(mount(device, kLook, "ext2", 0, nullptr), 0);
	for (const auto &[name, content] : Files(kLook))
		remove(Path(kLook, name).c_str());
	for (const auto &[name, content] : files)
		harness::WriteText(Path(kLook, name), content);
	umount(kLook);
}

std::string NewImage(const std::string &name)
{
	return "new " + name + std::string(3000, 'n');
}

// A patch with all three boot images and their lines; the old partition holds
// two of them and its manifest.
std::map<std::string, std::string> PreparePatch(const char *device, PATCHINFO *table, int *count)
{
	Patch patch;
	for (const char *name : kImages)
		patch.images[name] = NewImage(name);
	patch.listed = {"quorhdpack_img.txz", "indexdb.txz", "hda1.tgz"};
	auto lines = MakePatch(patch);
	SetPartition(device, {{"hda1.tgz", "old hda1"}, {"indexdb.txz", "old indexdb"}, {"checksum.quor", "old\n"}});
	fs::remove_all(kBackupDir);
	for (const char *f : {kCksumRuns, kCksumFail, kDumpCalls, kMountCalls, UPDT_SZF_PROGRESS})
		remove(f);
	LoadBootImageSet(table, count);
	return lines;
}

std::string ManifestOf(const std::map<std::string, std::string> &lines, const std::vector<std::string> &names)
{
	std::string text;
	for (const auto &n : names)
		text += lines.at(n) + "\n";
	return text;
}

struct BootDeviceRow {
	const char *name;
	int small;
	int group;
	int cksumFailures;
	UPDTPhaseResult result;
	int installs;
	int lastRetry; // highest "retry %d" logged, -1: none
	const char *progress;
	bool newManifest;
};

TEST(BootDeviceSequence, InstallsVerifiesAndRetries)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	harness::LogCapture log("/dev/log");
	const BootDeviceRow rows[] = {
		{"verified at once", 0, 0, 0, {0, 'P', 0}, 1, -1, "P:80", true},
		{"four failed verifications", 0, 0, 4, {0, 'P', 0}, 5, 3, "P:80", true},
		{"five failed verifications", 0, 0, 5, {21, 'P', 1}, 5, 4, "P:60", true},
		{"group mode gives up at once", 0, 1, 1, {21, 'P', 0}, 1, 0, "P:60", true},
		{"small update", 1, 0, 9, {0, 'P', 0}, 1, -1, "P:80", false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		log.Clear();
		gSupportEmmcBoot = 0;
		gIsGroupUpdate = r.group;
		auto lines = PreparePatch("/dev/quorboot2", gPatchInfo, &gPatchInfoCount);
		harness::WriteText(kCksumFail, std::to_string(r.cksumFailures));

		UPDTPhaseResult got = UPDTBootDeviceSequence(r.small);
		EXPECT_EQ(got.err, r.result.err);
		EXPECT_EQ(got.letter, 'P');
		EXPECT_EQ(got.rollBack, r.result.rollBack);

		// Two status dumps for each installation.
		EXPECT_EQ(CountLines(kDumpCalls), 2 * r.installs);
		for (int i = 0; i <= 4; ++i)
			EXPECT_EQ(log.Has("failed to verify images, retry " + std::to_string(i)), i <= r.lastRetry) << i;
		EXPECT_EQ(Progress(), r.progress);
		// Nothing verified in a small update.
		EXPECT_EQ(Exists(kCksumRuns), !r.small);
		EXPECT_EQ(Exists(kBackupDir), !r.group);
		if (!r.group) {
			std::map<std::string, std::string> backups = {
				{"hda1.tgz", "old hda1"},
				{"indexdb.txz", "old indexdb"},
				{"checksum.quor", "old\n"},
				{kSetMarker, "hda1.tgz\nindexdb.txz\nquorhdpack_img.txz\nchecksum.quor\n"}};
			// Beside the set, the manifest its install puts on the partition.
			if (r.newManifest)
				backups["checksum.quor.installing"] = ManifestOf(lines, {"indexdb.txz", "quorhdpack_img.txz"});
			EXPECT_EQ(BackupFiles(kBackupDir), backups);
		}

		// Without eMMC boot hda1.tgz leaves the partition and its manifest.
		auto files = PartitionFiles("/dev/quorboot2");
		EXPECT_EQ(files.count("hda1.tgz"), 0u);
		EXPECT_EQ(files["indexdb.txz"], NewImage("indexdb.txz"));
		EXPECT_EQ(files["quorhdpack_img.txz"], NewImage("quorhdpack_img.txz"));
		EXPECT_EQ(files["checksum.quor"],
			  r.newManifest ? ManifestOf(lines, {"indexdb.txz", "quorhdpack_img.txz"}) : "old\n");

		// The lock is free and the partition unmounted on every path.
		EXPECT_EQ(SemValue(), 1);
		EXPECT_TRUE(MountsAt(kBootMnt).empty());
		EXPECT_EQ(harness::ReadText(SZF_SYS_INSTALL_FLAG), "0");
	}
	gIsGroupUpdate = 0;
}

TEST(BootDeviceSequence, FailedStepsPutTheOldImagesBack)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		void (*spoil)();
		UPDTPhaseResult result;
		const char *message;
		const char *progress;
		std::map<std::string, std::string> files;
	} rows[] = {
		{"an image without a manifest line",
		 [] {
			 auto lines = Lines(Path(kPatchDir, "checksum.quor"));
			 harness::WriteText(Path(kPatchDir, "checksum.quor"), lines[1] + "\n" + lines[2] + "\n");
		 },
		 {16, 'P', 0},
		 "failed to install images",
		 "P:40",
		 {{"hda1.tgz", "old hda1"}, {"indexdb.txz", "old indexdb"}, {"checksum.quor", "old\n"}}},
		{"a required image missing",
		 [] {
			 gPatchInfo[1].required = 1;
			 remove(Path(kPatchDir, "indexdb.txz").c_str());
		 },
		 {19, 'P', 0},
		 "fail to initialize patch info",
		 "P:10",
		 {{"hda1.tgz", "old hda1"}, {"indexdb.txz", "old indexdb"}, {"checksum.quor", "old\n"}}},
		{"backup volume unusable",
		 [] {
			 fs::remove_all(kVolume);
			 harness::WriteText(kVolume, "");
		 },
		 {15, 'P', 0},
		 "failed to backup images",
		 "P:30",
		 {{"hda1.tgz", "old hda1"}, {"indexdb.txz", "old indexdb"}, {"checksum.quor", "old\n"}}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		log.Clear();
		PreparePatch("/dev/quorboot2", gPatchInfo, &gPatchInfoCount);
		r.spoil();
		UPDTPhaseResult got = UPDTBootDeviceSequence(0);
		EXPECT_EQ(got.err, r.result.err);
		EXPECT_EQ(got.letter, 'P');
		EXPECT_EQ(got.rollBack, 0);
		EXPECT_TRUE(log.Has(r.message));
		EXPECT_EQ(Progress(), r.progress);
		EXPECT_EQ(PartitionFiles("/dev/quorboot2"), r.files);
		EXPECT_EQ(SemValue(), 1);
		EXPECT_TRUE(MountsAt(kBootMnt).empty());
		fs::remove_all(kVolume);
	}
}

TEST(BootDeviceSequence, BusyPartitionCannotBeUnlocked)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	harness::LogCapture log("/dev/log");
	fs::create_directories("/run/elsewhere");
	ASSERT_EQ(mount("/dev/quorboot2", "/run/elsewhere", "ext2", MS_RDONLY, nullptr), 0);
	UPDTPhaseResult got = UPDTBootDeviceSequence(0);
	umount("/run/elsewhere");
	EXPECT_EQ(got.err, 21);
	EXPECT_EQ(got.rollBack, 0);
	EXPECT_TRUE(log.Has("fail to unlock boot partition"));
	EXPECT_EQ(SemValue(), 1);
}

struct EmmcRow {
	const char *name;
	void (*before)(); // the state of /tmp/bootmnt
	int cksumFailures;
	UPDTPhaseResult result;
	std::vector<std::string> mounts; // mount tool calls
	const char *message;
	const char *progress;
	bool installed;
	std::vector<std::string> left; // mounts left at /tmp/bootmnt
};

TEST(EmmcSequence, MountsInstallsVerifiesAndUnmounts)
{
	HARNESS_NEED_DEVICE("/dev/sda4");
	harness::LogCapture log("/dev/log");
	const EmmcRow rows[] = {
		{"not mounted", [] {}, 0, {0, 'P', 0}, {"/dev/sda4 /tmp/bootmnt"}, nullptr, "P:50", true, {}},
		{"already mounted",
		 [] {
			 fs::create_directories(kBootMnt);
			 ASSERT_EQ(mount("/dev/sda4", kBootMnt, "ext2", 0, nullptr), 0);
		 },
		 0, {0, 'P', 0}, {}, "root [/dev/sda4] is already mounted on [/tmp/bootmnt]", "P:50", true, {}},
		{"another device mounted there",
		 [] {
			 fs::create_directories(kBootMnt);
			 ASSERT_EQ(mount("tmpfs", kBootMnt, "tmpfs", 0, "mode=0755"), 0);
		 },
		 0, {0, 'P', 0}, {"/dev/sda4 /tmp/bootmnt"}, nullptr, "P:50", true, {"tmpfs"}},
		{"verification fails", [] {}, 1, {21, 'P', 0}, {"/dev/sda4 /tmp/bootmnt"}, "failed to verify images", "P:40",
		 false, {}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		log.Clear();
		gSupportEmmcBoot = 1;
		auto lines = PreparePatch("/dev/sda4", gEmmcPatchInfo, &gEmmcPatchCount);
		r.before();
		harness::WriteText(kCksumFail, std::to_string(r.cksumFailures));

		UPDTPhaseResult got = UPDTEmmcSequence(0);
		EXPECT_EQ(got.err, r.result.err);
		EXPECT_EQ(got.letter, 'P');
		EXPECT_EQ(got.rollBack, 0);
		EXPECT_EQ(Lines(kMountCalls), r.mounts);
		if (r.message) {
			EXPECT_TRUE(log.Has(r.message));
		}
		EXPECT_EQ(Progress(), r.progress);
		// Unmounted at the end, also when it was mounted before; only the
		// partition's own mount goes.
		EXPECT_EQ(MountsAt(kBootMnt), r.left);
		while (umount(kBootMnt) == 0) {
		}
		EXPECT_EQ(CountLines(kCksumRuns), r.cksumFailures ? 1 : 3);

		auto files = PartitionFiles("/dev/sda4");
		if (r.installed) {
			std::map<std::string, std::string> want;
			for (const char *name : kImages)
				want[name] = NewImage(name);
			want["checksum.quor"] = ManifestOf(lines, {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz"});
			EXPECT_EQ(files, want);
		} else {
			// The restore puts the backups back and removes what had none.
			EXPECT_EQ(files["hda1.tgz"], "old hda1");
			EXPECT_EQ(files["indexdb.txz"], "old indexdb");
			EXPECT_EQ(files.count("quorhdpack_img.txz"), 0u);
		}
	}
	gSupportEmmcBoot = 0;
}

// A mount of the eMMC boot partition that fails, or that the mount tool only
// claims, leaves the bare mount point: nothing is backed up, marked, installed
// or put back through it.
TEST(EmmcSequence, FailedMountTouchesNothing)
{
	HARNESS_NEED_DEVICE("/dev/sda4");
	harness::LogCapture log("/dev/log");
	const std::map<std::string, std::string> old = {
		{"hda1.tgz", "old hda1"}, {"indexdb.txz", "old indexdb"}, {"checksum.quor", "old\n"}};
	struct {
		const char *name;
		const char *exit; // the mount tool's status
	} rows[] = {
		{"the mount tool fails", "32"},
		{"the mount tool claims a mount", "0"},
	};
	gSupportEmmcBoot = 1;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		log.Clear();
		PreparePatch("/dev/sda4", gEmmcPatchInfo, &gEmmcPatchCount);
		fs::remove_all(kBootMnt);
		harness::WriteText(kMountExit, r.exit);

		UPDTPhaseResult got = UPDTEmmcSequence(0);
		EXPECT_EQ(got.err, 19);
		EXPECT_EQ(got.letter, 'P');
		EXPECT_EQ(got.rollBack, 0);
		EXPECT_TRUE(log.Has("Fail to mount volume [/dev/sda4] on [/tmp/bootmnt]"));
		// The run's roll-back mounts the same way.
		UPDTEmmcRestore();
		EXPECT_FALSE(log.HasPrefix("Restoring ["));
		EXPECT_TRUE(Files(kBootMnt).empty());
		EXPECT_FALSE(Exists(kBackupDir));
		EXPECT_TRUE(MountsAt(kBootMnt).empty());
		remove(kMountExit);
		EXPECT_EQ(PartitionFiles("/dev/sda4"), old);
	}
	gSupportEmmcBoot = 0;
}

// A patch whose images are tagged, entered, with the eMMC image table set up.
void TaggedPatch(const std::string &tag)
{
	Patch patch;
	for (const char *name : kImages)
		patch.images[name] = tag + " " + name + std::string(2000, 't');
	patch.listed = {"quorhdpack_img.txz", "indexdb.txz", "hda1.tgz"};
	MakePatch(patch);
	LoadBootImageSet(gEmmcPatchInfo, &gEmmcPatchCount);
}

// A run stopped after its install leaves its set marked; a run that finishes
// elsewhere (on another volume, or in group mode without backups) installs
// newer images. A run that then fails puts back those newer images, never the
// stopped run's older ones, and a put-back of every image retires its set.
TEST(BootImageSets, PutBackIsNeverOlderThanTheLastInstall)
{
	HARNESS_NEED_DEVICE("/dev/sda4");
	struct {
		const char *name;
		const char *volume; // of the run that finishes
		int group;
	} rows[] = {
		{"a run on another volume", "/run/volume2", 0},
		{"a run in group mode", kVolume, 1},
	};
	harness::LogCapture log("/dev/log");
	gSupportEmmcBoot = 1;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		fs::remove_all("/run/volume2");
		PreparePatch("/dev/sda4", gEmmcPatchInfo, &gEmmcPatchCount);
		ASSERT_EQ(UPDTEmmcSequence(0).err, 0);
		ASSERT_TRUE(Exists(Path(kBackupDir, kSetMarker)));

		TaggedPatch("second");
		fs::create_directories(r.volume);
		snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", r.volume);
		gIsGroupUpdate = r.group;
		ASSERT_EQ(UPDTEmmcSequence(0).err, 0);
		gIsGroupUpdate = 0;
		const auto second = PartitionFiles("/dev/sda4");

		// The third patch's manifest gives hda1.tgz a wrong sum: its
		// verification fails.
		TaggedPatch("third");
		std::string manifest;
		for (auto line : Lines(Path(kPatchDir, "checksum.quor")))
			manifest += (line.find("hda1.tgz") == std::string::npos ? line : "1" + line.substr(line.find(' '))) + "\n";
		harness::WriteText(Path(kPatchDir, "checksum.quor"), manifest);
		EXPECT_EQ(UPDTEmmcSequence(0).err, 21);
		EXPECT_EQ(PartitionFiles("/dev/sda4"), second);
		EXPECT_FALSE(Exists(Path(kBackupDir, kSetMarker)));
	}
	gSupportEmmcBoot = 0;
}

// The old images with the manifest that describes them, as a partition that
// passes its own check holds them; without it when hadManifest is false.
std::map<std::string, std::string> OldPartition(bool hadManifest)
{
	const std::string dir = "/run/old";
	fs::remove_all(dir);
	fs::create_directories(dir);
	std::map<std::string, std::string> files = {{"hda1.tgz", "old hda1" + std::string(2000, 'h')},
						    {"indexdb.txz", "old indexdb" + std::string(1000, 'i')}};
	std::string manifest;
	for (const auto &[name, content] : files) {
		harness::WriteText(Path(dir, name), content);
		manifest += ManifestLine(dir, name) + "\n";
	}
	if (hadManifest)
		files["checksum.quor"] = manifest;
	return files;
}

// Every path that puts the old images back also puts back the manifest the
// partition had (or none): the partition is as before and passes its check.
TEST(BootImageRestore, BootDeviceAndEmmcPartitionAsBefore)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	HARNESS_NEED_DEVICE("/dev/sda4");
	// Run by the first verification, which fails: the reinstall that follows
	// finds no manifest line for quorhdpack_img.txz.
	const std::string dropLine = "grep -v quorhdpack_img.txz /run/patch/checksum.quor > /run/m && "
				     "cat /run/m > /run/patch/checksum.quor\n";
	struct {
		const char *name;
		bool bootDevice;
		bool hadManifest;
		int cksumFailures;
		std::string spoil; // "": none
		int err;
		bool rollBack; // the sequence succeeds; the run's roll-back restores
	} rows[] = {
		{"boot device: reinstall after a failed verification fails", true, true, 1, dropLine, 16, false},
		{"boot device without a manifest before", true, false, 1, dropLine, 16, false},
		{"eMMC: verification fails", false, true, 1, "", 21, false},
		{"eMMC: roll-back", false, true, 0, "", 0, true},
		{"eMMC: roll-back without a manifest before", false, false, 0, "", 0, true},
	};
	harness::LogCapture log("/dev/log");
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		log.Clear();
		const char *device = r.bootDevice ? "/dev/quorboot2" : "/dev/sda4";
		PATCHINFO *table = r.bootDevice ? gPatchInfo : gEmmcPatchInfo;
		int &count = r.bootDevice ? gPatchInfoCount : gEmmcPatchCount;
		gSupportEmmcBoot = r.bootDevice ? 0 : 1;
		PreparePatch(device, table, &count);
		const auto before = OldPartition(r.hadManifest);
		SetPartition(device, before);
		harness::WriteText(kCksumFail, std::to_string(r.cksumFailures));
		remove(kCksumSpoil);
		if (!r.spoil.empty())
			harness::WriteText(kCksumSpoil, r.spoil);

		UPDTPhaseResult got = r.bootDevice ? UPDTBootDeviceSequence(0) : UPDTEmmcSequence(0);
		EXPECT_EQ(got.err, r.err);
		if (r.rollBack) {
			ASSERT_NE(PartitionFiles(device), before) << "nothing installed";
			UPDTEmmcRestore();
		}

		EXPECT_TRUE(MountsAt(kBootMnt).empty());
		EXPECT_EQ(PartitionFiles(device), before);
		fs::create_directories(kBootMnt);
		ASSERT_EQ(mount(device, kBootMnt, "ext2", 0, nullptr), 0);
		if (r.hadManifest) {
			EXPECT_EQ(QUORBootVerifyPatch(kBootMnt), 0);
		}
		umount(kBootMnt);
	}
	gSupportEmmcBoot = 0;
}

// The images put back are on the disk before their set stops being one: a
// power cut in between would lose both.
TEST(BootImageRestore, EmmcSyncBeforeTheSetGoes)
{
	HARNESS_NEED_DEVICE("/dev/sda4");
	struct {
		const char *name;
		int cksumFailures;
		bool rollBack; // the sequence succeeds; the run's roll-back puts back
	} rows[] = {
		{"verification fails", 1, false},
		{"roll-back", 0, true},
	};
	harness::LogCapture log("/dev/log");
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		const char *device = "/dev/sda4";
		gSupportEmmcBoot = 1;
		PreparePatch(device, gEmmcPatchInfo, &gEmmcPatchCount);
		const auto before = OldPartition(true);
		SetPartition(device, before);
		harness::WriteText(kCksumFail, std::to_string(r.cksumFailures));
		remove(kSyncCalls);

		EXPECT_EQ(UPDTEmmcSequence(0).err, r.rollBack ? 0 : 21);
		if (r.rollBack)
			UPDTEmmcRestore();

		EXPECT_EQ(PartitionFiles(device), before);
		EXPECT_FALSE(Exists(Path(kBackupDir, kSetMarker)));
		const auto syncs = Lines(kSyncCalls);
		EXPECT_NE(std::find(syncs.begin(), syncs.end(), "set standing, put back yes"), syncs.end())
			<< "syncs: " << harness::ReadText(kSyncCalls);
	}
	gSupportEmmcBoot = 0;
}

// A run stopped after the backup leaves its set on its volume, and the
// partition with its images. A later run of the same patch directory on
// another volume uses that set: when it fails, the partition holds the images
// from before the first run, also one the patch no longer holds (the archive
// step moves it). When the set cannot be found there, the run refuses before
// it touches the partition, and names the volume.
TEST(BootImageSets, EmmcSetOfTheRunsOnAnotherVolume)
{
	HARNESS_NEED_DEVICE("/dev/sda4");
	struct {
		const char *name;
		bool setGone; // the first volume's set is not there (not mounted, say)
		bool moved;   // indexdb.txz is no longer in the patch directory
		int err;
	} rows[] = {
		{"the set is on the first volume", false, false, 21},
		{"an image moved out of the patch", false, true, 21},
		{"the first volume does not hold it now", true, false, 15},
	};
	harness::LogCapture log("/dev/log");
	gSupportEmmcBoot = 1;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		log.Clear();
		fs::remove_all("/run/volume2");
		PreparePatch("/dev/sda4", gEmmcPatchInfo, &gEmmcPatchCount);
		const auto before = PartitionFiles("/dev/sda4");
		ASSERT_EQ(UPDTEmmcSequence(0).err, 0);
		const auto installed = PartitionFiles("/dev/sda4");
		ASSERT_NE(installed, before);
		if (r.setGone)
			fs::rename(kBackupDir, "/run/elsewhere");
		if (r.moved)
			fs::rename(Path(kPatchDir, "indexdb.txz"), "/run/volume1/QuorUpgradeIndexdb.txz");

		// The same patch on another volume; its verification fails.
		fs::create_directories("/run/volume2");
		snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", "/run/volume2");
		harness::WriteText(kCksumFail, "1");
		remove(kCksumRuns);
		EXPECT_EQ(UPDTEmmcSequence(0).err, r.err);
		EXPECT_EQ(PartitionFiles("/dev/sda4"), r.setGone ? installed : before);
		EXPECT_FALSE(Exists(Path("/run/volume2/quorb@ckup", kSetMarker)));
		if (r.setGone) {
			EXPECT_TRUE(log.Has("the boot images of the runs of /run/patch were backed up on /run/volume1, where "
					    "/run/volume1/quorb@ckup/images.done cannot be found [No such file or directory]"));
			fs::remove_all("/run/elsewhere");
		}
		snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVolume);
	}
	gSupportEmmcBoot = 0;
}

// Group mode keeps no backups: a failed install or verification leaves what
// was written, and takes nothing away.
TEST(EmmcSequence, GroupModeRestoresNothing)
{
	HARNESS_NEED_DEVICE("/dev/sda4");
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		bool dropLine; // the patch manifest lacks quorhdpack_img.txz's line
		int cksumFailures;
		int err;
		std::vector<std::string> installed;
	} rows[] = {
		{"install fails", true, 0, 16, {"hda1.tgz", "indexdb.txz"}},
		{"verification fails", false, 1, 21, {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz"}},
	};
	gSupportEmmcBoot = 1;
	gIsGroupUpdate = 1;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		log.Clear();
		auto lines = PreparePatch("/dev/sda4", gEmmcPatchInfo, &gEmmcPatchCount);
		if (r.dropLine)
			harness::WriteText(Path(kPatchDir, "checksum.quor"), ManifestOf(lines, {"indexdb.txz", "hda1.tgz"}));
		harness::WriteText(kCksumFail, std::to_string(r.cksumFailures));

		UPDTPhaseResult got = UPDTEmmcSequence(0);
		EXPECT_EQ(got.err, r.err);
		EXPECT_FALSE(log.HasPrefix("Restoring ["));
		EXPECT_TRUE(MountsAt(kBootMnt).empty());
		EXPECT_FALSE(Exists(kBackupDir));
		auto files = PartitionFiles("/dev/sda4");
		for (const auto &name : r.installed)
			EXPECT_TRUE(files[name] == NewImage(name)) << name << " not left as installed";
	}
	gIsGroupUpdate = 0;
	gSupportEmmcBoot = 0;
}

// A mount point someone else controls is neither mounted on nor written through.
TEST(EmmcSequence, MountPointNotRootsOwnIsRefused)
{
	HARNESS_NEED_DEVICE("/dev/sda4");
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		void (*plant)();
	} rows[] = {
		{"directory of another user",
		 [] {
			 ASSERT_EQ(mkdir(kBootMnt, 0755), 0);
			 ASSERT_EQ(chown(kBootMnt, 1000, 1000), 0);
		 }},
		{"directory anyone may write",
		 [] {
			 ASSERT_EQ(mkdir(kBootMnt, 0755), 0);
			 ASSERT_EQ(chmod(kBootMnt, 0777), 0);
		 }},
		// Root's own group may write; another group may not.
		{"directory another group may write",
		 [] {
			 ASSERT_EQ(mkdir(kBootMnt, 0755), 0);
			 ASSERT_EQ(chown(kBootMnt, 0, 1000), 0);
			 ASSERT_EQ(chmod(kBootMnt, 0775), 0);
		 }},
		{"link to a directory",
		 [] {
			 fs::create_directories("/run/elsewhere");
			 ASSERT_EQ(symlink("/run/elsewhere", kBootMnt), 0);
		 }},
	};
	gSupportEmmcBoot = 1;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		log.Clear();
		PreparePatch("/dev/sda4", gEmmcPatchInfo, &gEmmcPatchCount);
		fs::remove_all(kBootMnt);
		fs::remove_all("/run/elsewhere");
		r.plant();

		UPDTPhaseResult got = UPDTEmmcSequence(0);
		EXPECT_EQ(got.err, 19);
		EXPECT_EQ(got.letter, 'P');
		EXPECT_EQ(got.rollBack, 0);
		EXPECT_TRUE(log.Has("/tmp/bootmnt is not a directory owned by root."));
		EXPECT_FALSE(Exists(kMountCalls));
		EXPECT_TRUE(MountsAt(kBootMnt).empty());
		EXPECT_TRUE(MountsAt("/run/elsewhere").empty());
		EXPECT_TRUE(Files(kBootMnt).empty());
		EXPECT_FALSE(Exists(kBackupDir));
		EXPECT_EQ(UPDTEmmcMount(), -1);
		EXPECT_EQ(PartitionFiles("/dev/sda4"), (std::map<std::string, std::string>{{"hda1.tgz", "old hda1"},
											   {"indexdb.txz", "old indexdb"},
											   {"checksum.quor", "old\n"}}));
		fs::remove_all(kBootMnt);
	}
	gSupportEmmcBoot = 0;
}

} // namespace
