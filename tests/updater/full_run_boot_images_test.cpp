// Boot images on a boot device or on eMMC, the boot loader a boot device's
// run rewrites, and what a group run, which keeps no copy, leaves half
// written.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "fakemtd_client.h"
#include "full_run_fixture.h"
#include "full_run_sweep_model.h"
#include "log_capture.h"
#include "sandbox.h"
#include "updater.h"

namespace fullrun {
namespace {

// ---------------------------------------------------------------------------
// A system that boots from a boot device: the boot images go to its boot
// partition, verified against the patch's manifest.

struct BootCase {
	const char *name;
	int cksumFailures; // verifications that fail before one passes
	int err;
	std::vector<std::string> head; // first records
	std::vector<std::string> tail; // last records
	const char *faults = nullptr;  // a boot loader to rewrite, with these faults
};

void PrintTo(const BootCase &c, std::ostream *os)
{
	*os << c.name;
}

class BootDevice : public testing::TestWithParam<BootCase> {};

TEST_P(BootDevice, Run)
{
	const BootCase &c = GetParam();
	if (access(kBootDevice, F_OK) != 0)
		GTEST_SKIP() << "no loop device for " << kBootDevice << " (/dev/loop-control)";
	SetUpAppliance();
	SetBootPartition(kOldBootImages);
	WritePatchBootImages();
	WriteText(boottest::kCksumFail, std::to_string(c.cksumFailures));
	std::string loader;
	if (c.faults) {
		fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, 0x10000, 0x10000}, {"/dev/mtd1", "RedBoot Config", 0x10000, 256, 256}});
		fakemtd::Write("/dev/mtd0", harness::PseudoBytes(0x10000, 1));
		loader = fakemtd::Contents("/dev/mtd0");
		WriteText(std::string(kPatchDir) + "/RedBoot.msys", harness::PseudoBytes(200, 2));
		fakemtd::SetFaults(c.faults);
	}
	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, {"-x"}), c.err);

	std::vector<std::string> r = Records();
	std::string all = Join(r);
	ASSERT_GE(r.size(), std::max(c.head.size(), c.tail.size())) << all;
	EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + c.head.size()), c.head) << all;
	EXPECT_EQ(std::vector<std::string>(r.end() - c.tail.size(), r.end()), c.tail) << all;
	if (c.faults) {
		fakemtd::SetFaults("");
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == loader) << "the boot loader changed";
	}
	auto now = BootPartition();
	// The old images are kept aside either way.
	EXPECT_EQ(ReadText("/volume1/quorb@ckup/indexdb.txz"), "old indexdb");
	if (c.err == 0) {
		EXPECT_TRUE(now["indexdb.txz"] == NewBootImage("indexdb.txz"));
		EXPECT_TRUE(now["quorhdpack_img.txz"] == NewBootImage("quorhdpack_img.txz"));
		EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
		EXPECT_TRUE(log.Has(kCongratulations));
		EXPECT_TRUE(UpdateLogHas(kCongratulations));
	} else {
		// The roll-back puts the old images back, and the set has served.
		EXPECT_EQ(now["indexdb.txz"], "old indexdb");
		EXPECT_EQ(now["hda1.tgz"], "old hda1");
		EXPECT_FALSE(now.count("quorhdpack_img.txz"));
		EXPECT_EQ(now["checksum.quor"], "old\n");
		EXPECT_FALSE(fs::exists(std::string("/volume1/quorb@ckup/") + boottest::kSetMarker));
		// A copy phase that ran had its archive taken away again by the roll-back.
		EXPECT_FALSE(fs::exists("/volume1/QuorUpgrade.tar"));
		ExpectFailureMessage(log, c.err);
	}
	EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, BootDevice,
	testing::Values(BootCase{"Installs",
				 0,
				 0,
				 {"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80", "P:100", "C:0"},
				 {"C:100", "R:0", "R:0"}},
			BootCase{"VerifiedOnTheThirdAttempt",
				 2,
				 0,
				 {"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:60", "P:60", "P:70", "P:80", "P:100", "C:0"},
				 {"C:100", "R:0", "R:0"}},
			BootCase{"VerificationFailsFiveTimes",
				 5,
				 21,
				 {"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:60", "P:60", "P:60", "P:60", "P:-21"},
				 {"P:-21"}},
			// 21 from the boot loader stays set through the copy phase, then
			// the run rolls back and fails under R, never saying R:0 first.
			BootCase{"BootLoaderBackupFails",
				 0,
				 21,
				 {"A:10", "P:0", "P:10", "P:30", "P:40", "P:60", "P:70", "P:80", "P:100", "C:0"},
				 {"C:100", "R:-21"},
				 "read /dev/mtd0 * EIO"}),
	[](const testing::TestParamInfo<BootCase> &info) { return std::string(info.param.name); });

// A run that rolls back after its copy phase gives the patch directory back
// what it moved out of it: the same patch run again installs it all.
TEST(FullRun, BootDeviceBootLoaderRollBackKeepsThePatch)
{
	if (access(kBootDevice, F_OK) != 0)
		GTEST_SKIP() << "no loop device for " << kBootDevice << " (/dev/loop-control)";
	SetUpAppliance();
	SetBootPartition({{"hda1.tgz", "old hda1"}, {"checksum.quor", "old\n"}});
	std::map<std::string, std::string> patch;
	for (const char *name : {"indexdb.txz", "quorhdpack_img.txz"})
		WriteText(std::string(kPatchDir) + "/" + name, "new " + std::string(name) + std::string(3000, 'n'));
	std::string manifest;
	for (const char *name : {"quorhdpack_img.txz", "indexdb.txz", "hda1.tgz"})
		manifest += boottest::ManifestLine(kPatchDir, name) + "\n";
	WriteText(std::string(kPatchDir) + "/checksum.quor", manifest);
	// Sizes that add up to nothing: the archive is moved, not unpacked.
	Pairs version = kPatchVersion;
	for (const char *key : {"extractsize", "packageextractsize"})
		version[key] = "0";
	WriteKeys(std::string(kPatchDir) + "/VERSION", version);
	for (const char *name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "packages/base.qpkg"})
		patch[name] = ReadText(std::string(kPatchDir) + "/" + name);
	fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, 0x10000, 0x10000}, {"/dev/mtd1", "RedBoot Config", 0x10000, 256, 256}});
	fakemtd::Write("/dev/mtd0", harness::PseudoBytes(0x10000, 1));
	WriteText(std::string(kPatchDir) + "/RedBoot.msys", harness::PseudoBytes(200, 2));
	fakemtd::SetFaults("read /dev/mtd0 * EIO");
	fakemtd::ClearJournal();

	EXPECT_EQ(RunUpdater("/", kProgram, {}), 21);

	fakemtd::SetFaults("");
	for (const auto &[name, content] : patch)
		EXPECT_TRUE(ReadText(std::string(kPatchDir) + "/" + name) == content) << name;
	for (const char *name : {"QuorUpgrade.tar.gz", "QuorUpgradePackages", "QuorUpgradeIndexdb.txz",
				 "QuorUpgradeQuorhdpackImg.txz"})
		EXPECT_FALSE(fs::exists(std::string(kVolume) + "/" + name)) << name;

	fakemtd::ClearJournal();
	ASSERT_EQ(RunUpdater("/", kProgram, {}), 0);

	EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar.gz") == patch["hda1.tgz"]);
	EXPECT_EQ(ReadText("/volume1/QuorUpgradePackages/base.qpkg"), "package");
	EXPECT_TRUE(ReadText("/volume1/QuorUpgradeIndexdb.txz") == patch["indexdb.txz"]);
}

// ---------------------------------------------------------------------------
// A system without a boot device that boots from eMMC: the boot images go to
// /dev/sda4 (old ones kept in quorb@ckup), then the flash partitions.

TEST(FullRun, EmmcInstalls)
{
	if (access(kEmmcDevice, F_OK) != 0)
		GTEST_SKIP() << "no loop device for " << kEmmcDevice << " (/dev/loop-control)";
	SetUpEmmcAppliance();
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");

	ASSERT_EQ(RunUpdater("/", kProgram, {"-x"}), 0);

	std::vector<std::string> r = Records();
	std::string all = Join(r);
	const std::vector<std::string> head = {"A:10", "P:0",  "P:10", "P:20", "P:30",
					       "P:40", "P:50", "P:60", "P:70"};
	ASSERT_GE(r.size(), head.size() + 5) << all;
	EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + head.size()), head) << all;
	// The backup's values come between P:70 and P:80, the write's after P:80.
	size_t p80 = std::find(r.begin(), r.end(), "P:80") - r.begin();
	size_t p100 = std::find(r.begin(), r.end(), "P:100") - r.begin();
	ASSERT_LT(p80, r.size()) << all;
	EXPECT_GT(p80, head.size()) << all;
	EXPECT_LT(p80, p100) << all;
	EXPECT_NE(all.find(" P:100 C:0 "), std::string::npos) << all;
	EXPECT_EQ(std::vector<std::string>(r.end() - 3, r.end()), (std::vector<std::string>{"C:100", "R:0", "R:0"}))
		<< all;
	ExpectInstalled(before, true);
	EXPECT_EQ(ReadText("/volume1/quorb@ckup/indexdb.txz"), "old indexdb");
	EXPECT_EQ(ReadText("/volume1/quorb@ckup/hda1.tgz"), "old hda1");
	EXPECT_TRUE(log.Has(kCongratulations));
	EXPECT_TRUE(UpdateLogHas(kCongratulations));
}

// ---------------------------------------------------------------------------
// A system booting from eMMC whose flash step fails before the flash is
// written: the new boot images do not stay beside the old kernel.

struct EmmcFlashCase {
	const char *name;
	const char *faults;
	bool imagesOverFlash; // a zImage as large as the whole flash: it fits no plan
	int err;
};

void PrintTo(const EmmcFlashCase &c, std::ostream *os)
{
	*os << c.name;
}

class EmmcFlashStepFails : public testing::TestWithParam<EmmcFlashCase> {};

void ExpectOldBootImages(const char *device = kEmmcDevice)
{
	auto now = BootPartition(device);
	EXPECT_TRUE(now["hda1.tgz"] == "old hda1") << "hda1.tgz not put back";
	EXPECT_TRUE(now["indexdb.txz"] == "old indexdb") << "indexdb.txz not put back";
	EXPECT_EQ(now.count("quorhdpack_img.txz"), 0u) << "an image the system did not have";
	EXPECT_EQ(now["checksum.quor"], "old\n") << "not the manifest of the old images";
}

TEST_P(EmmcFlashStepFails, PutsTheBootImagesBack)
{
	const EmmcFlashCase &c = GetParam();
	if (access(kEmmcDevice, F_OK) != 0)
		GTEST_SKIP() << "no loop device for " << kEmmcDevice << " (/dev/loop-control)";
	SetUpEmmcAppliance();
	if (c.imagesOverFlash)
		WriteText(std::string(kPatchDir) + "/zImage", harness::PseudoBytes(flashtest::kFlashSize, 13));
	Installed before = Snapshot();
	if (c.faults)
		fakemtd::SetFaults(c.faults);
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, {"-x"}), c.err);

	fakemtd::SetFaults("");
	std::vector<std::string> r = Records();
	ASSERT_FALSE(r.empty());
	EXPECT_EQ(r.back(), "P:-" + std::to_string(c.err)) << Join(r);
	ExpectOldBootImages();
	for (size_t i = 0; i < std::size(kParts); ++i)
		EXPECT_TRUE(fakemtd::Contents(kParts[i].device) == before.flash[i]) << kParts[i].device << " changed";
	ExpectFailureMessage(log, c.err);
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, EmmcFlashStepFails,
	testing::Values(EmmcFlashCase{"DirectoryUnreadable", "read /dev/mtd5 * EIO", false, 18},
			EmmcFlashCase{"ImagesOverFlash", nullptr, true, 19},
			EmmcFlashCase{"FlashBackupFails", "read /dev/mtd3 * EIO", false, 15}),
	[](const testing::TestParamInfo<EmmcFlashCase> &info) { return std::string(info.param.name); });

// Killed right after it installed the eMMC boot images, then run again on a
// flash that will not take the new kernel: the roll-back puts back the images
// from before the first run, not copies of those the killed run installed.
TEST(FullRun, EmmcKilledAfterInstallThenRolledBack)
{
	if (access(kEmmcDevice, F_OK) != 0)
		GTEST_SKIP() << "no loop device for " << kEmmcDevice << " (/dev/loop-control)";
	SetUpEmmcAppliance();
	Installed before = Snapshot();

	ASSERT_TRUE(RunKilledAfter("P:40")) << "the run never wrote P:40";
	ASSERT_TRUE(BootPartition(kEmmcDevice)["indexdb.txz"] == NewBootImage("indexdb.txz"));

	fakemtd::ClearJournal();
	fakemtd::SetFaults("write /dev/mtd1 1 EIO; write /dev/mtd1 2 EIO; write /dev/mtd1 3 EIO");
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", kProgram, {"-x"}), 20);

	fakemtd::SetFaults("");
	EXPECT_TRUE(log.Has("keep the backup of indexdb.txz from an earlier run"));
	ExpectOldBootImages();
	for (size_t i = 0; i < std::size(kParts); ++i)
		EXPECT_TRUE(fakemtd::Contents(kParts[i].device) == before.flash[i]) << kParts[i].device << " changed";
}

// Killed on a boot-device system after its first installation of the boot
// images, then run again (after a restart) with a patch whose images cannot
// be installed: the images put back are those from before the first run.
TEST(FullRun, BootDeviceKilledWhileInstallingThenInstallFails)
{
	if (access(kBootDevice, F_OK) != 0)
		GTEST_SKIP() << "no loop device for " << kBootDevice << " (/dev/loop-control)";
	SetUpAppliance();
	SetBootPartition(kOldBootImages);
	WritePatchBootImages();
	fakemtd::ClearJournal();

	ASSERT_TRUE(RunKilledAfter("P:60")) << "the run never wrote P:60";
	// The restart: nothing stays mounted.
	umount(boottest::kBootMnt);
	ASSERT_TRUE(BootPartition()["indexdb.txz"] == NewBootImage("indexdb.txz"));
	// quorhdpack_img.txz loses its manifest line: its installation fails.
	auto lines = harness::SplitLines(ReadText(std::string(kPatchDir) + "/checksum.quor"));
	WriteText(std::string(kPatchDir) + "/checksum.quor", lines[1] + "\n" + lines[2] + "\n");

	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", kProgram, {"-x"}), 16);

	EXPECT_TRUE(log.Has("failed to install images"));
	ExpectOldBootImages(kBootDevice);
}

} // namespace

namespace sweep {
namespace {

// ---------------------------------------------------------------------------
// On the sweep's systems (full_run_sweep_model.h): the boot loader a boot
// device's run rewrites, and what a group run leaves half written.

// A power cut inside the boot loader's write may leave a byte half
// programmed: some of its bits still erased. A run that fails afterwards
// cannot tell what the partition holds, and keeps the copy of the old boot
// loader, the only one there is.
TEST(FullRun, BootDeviceBootLoaderCutInsideAByteKeepsItsCopy)
{
	HARNESS_NEED_DEVICE(kBootDevice);
	SetUpSystem(true, false);
	const PatchImages first = WritePatch(kFirst);
	long calls = 0;
	ASSERT_EQ(RunKilledAtChange(0, {"-x"}, calls, nullptr, nullptr, "pwrite64 /dev/mtd0"), 128 + SIGKILL)
		<< "the run never wrote the boot loader";
	Restart();
	const std::string copy = std::string(kVolume) + "/quorb@ckup/RedBoot.msys";
	ASSERT_TRUE(ReadText(copy) == gOldLoader) << "no copy of the old boot loader";
	const std::string fresh = Padded(gLoaders.back(), kLoaderSize);
	const size_t at = 100;
	char half = fresh[at];
	for (unsigned mask = 1; mask < 0x100 && (half == fresh[at] || half == '\xff' || half == gOldLoader[at]); mask <<= 1)
		half = static_cast<char>(static_cast<unsigned char>(fresh[at]) | mask);
	const std::string cut = fresh.substr(0, at) + half + std::string(kLoaderSize - at - 1, '\xff');
	fakemtd::Write("/dev/mtd0", cut);
	SetRunFaults(Failing());
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-x"}), FailStatus());

	SetRunFaults("");
	Restart();
	EXPECT_TRUE(ReadText(copy) == gOldLoader) << "the copy of the old boot loader is gone";
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == cut) << "the boot loader changed";
	EXPECT_TRUE(log.HasPrefix("/dev/mtd0 holds bytes that no cut write of either boot loader explains"));

	// What the log tells the operator to do gets the same command past it:
	// its commands, run as given on flash whose writes only clear bits, give
	// the old boot loader back.
	const std::string commands = "flash_unlock /dev/mtd0 && flash_erase /dev/mtd0 0 0 && flashcp " + copy + " /dev/mtd0";
	EXPECT_TRUE(log.Has(copy + " is the old boot loader: write it to /dev/mtd0 (" + commands +
			    "), then run the same command again"));
	ASSERT_EQ(system(commands.c_str()), 0);
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == gOldLoader)
		<< "not the old boot loader: " << Shown(fakemtd::Contents("/dev/mtd0"));
	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-x"}), 0);
	Restart();
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == fresh) << "the patch's boot loader is not in place";
}

// A run killed inside the boot loader's write, then a newer patch in its
// directory (another boot loader) failing before its own rewrite: the
// roll-back finds the partition cut short with the image the stopped run
// wrote, and puts the old boot loader back, erased, written and read back.
// One it cannot put back keeps its copy, and the run fails; the same command
// then ends with the newer patch's boot loader.
struct LoaderRollBackCase {
	const char *name;
	const char *faults; // the flash stand-in's, besides the boot images' failing checks
	bool putBack;
};

void PrintTo(const LoaderRollBackCase &c, std::ostream *os)
{
	*os << c.name;
}

class BootDeviceBootLoaderRollBack : public testing::TestWithParam<LoaderRollBackCase> {};

TEST_P(BootDeviceBootLoaderRollBack, PutsBackTheOldOneOverAnEarlierPatchsCut)
{
	const LoaderRollBackCase &c = GetParam();
	HARNESS_NEED_DEVICE(kBootDevice);
	SetUpSystem(true, false);
	const PatchImages first = WritePatch(kFirst);
	const std::string copy = std::string(kVolume) + "/quorb@ckup/RedBoot.msys";
	long calls = 0;
	ASSERT_EQ(RunKilledAtChange(0, {"-x"}, calls, nullptr, nullptr, "pwrite64 /dev/mtd0", 2), 128 + SIGKILL);
	Restart();
	ASSERT_TRUE(ReadText(copy) == gOldLoader) << "the stopped run left no copy of the old boot loader";
	// Stopped after the erase: what its write left by then, half the image.
	fakemtd::Write("/dev/mtd0", Padded(gLoaders.back().substr(0, 100), kLoaderSize));
	const PatchImages newer = WritePatch(kNewer);
	SetRunFaults(Failing());
	fakemtd::SetFaults(c.faults);
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", newer.dir + "/updater", {"-x"}), FailStatus());

	SetRunFaults("");
	Restart();
	if (c.putBack) {
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == gOldLoader)
			<< "not the old boot loader: " << Shown(fakemtd::Contents("/dev/mtd0"));
		EXPECT_TRUE(log.Has("the boot loader is put back from " + copy));
		EXPECT_FALSE(fs::exists(copy)) << "the copy outlived its put-back";
	} else {
		EXPECT_TRUE(ReadText(copy) == gOldLoader) << "the copy of the old boot loader is gone";
		EXPECT_TRUE(log.Has("the old boot loader is kept in " + copy));
		EXPECT_FALSE(log.Has("the boot loader is put back from " + copy));
	}
	EXPECT_EQ(RunUpdater("/", newer.dir + "/updater", {"-x"}), 0);
	Restart();
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == Padded(gLoaders.back(), kLoaderSize))
		<< "the newer patch's boot loader is not in place";
}

INSTANTIATE_TEST_SUITE_P(FullRun, BootDeviceBootLoaderRollBack,
			 testing::Values(LoaderRollBackCase{"PutBack", "", true},
					 LoaderRollBackCase{"PutBackFails", "write /dev/mtd0 * EIO", false}),
			 [](const testing::TestParamInfo<LoaderRollBackCase> &info) { return std::string(info.param.name); });

// A run killed inside the boot loader's write leaves it half written, the
// copy of the old one the only whole boot loader there is. A run of the
// change that will not write it again (one that skips the flash, or whose
// patch lacks the boot loader) is refused with the partition and the copy as
// they are; the same command writing it ends with the patch's boot loader.
struct LoaderCutCase {
	const char *name;
	const char *without; // the file taken from the patch; none: a noflashupdate file
};

// The patch in kPatchDir made to leave out what a refused run would not write:
// without the file named, or with a noflashupdate file (file null); Restore()
// puts it back as it was.
struct PatchLeavingOut {
	std::string path, kept;
	bool taken;
	explicit PatchLeavingOut(const char *file)
		: path(std::string(kPatchDir) + "/" + (file ? file : "noflashupdate")), taken(file != nullptr)
	{
		if (taken) {
			kept = ReadText(path);
			fs::remove(path);
		} else {
			WriteText(path, "");
		}
	}
	void Restore() const
	{
		if (taken)
			WriteText(path, kept);
		else
			fs::remove(path);
	}
};

void PrintTo(const LoaderCutCase &c, std::ostream *os)
{
	*os << c.name;
}

class BootDeviceBootLoaderCut : public testing::TestWithParam<LoaderCutCase> {};

TEST_P(BootDeviceBootLoaderCut, OnlyARunWritingItEndsTheChange)
{
	const LoaderCutCase &c = GetParam();
	HARNESS_NEED_DEVICE(kBootDevice);
	SetUpSystem(true, false);
	const PatchImages first = WritePatch(kFirst);
	const std::string newLoader = Padded(gLoaders.back(), kLoaderSize);
	const std::string copy = std::string(kVolume) + "/quorb@ckup/RedBoot.msys";
	long calls = 0;
	// Stopped with the boot loader erased and its first block written.
	ASSERT_EQ(RunKilledAtChange(0, {"-x"}, calls, nullptr, nullptr, "pwrite64 /dev/mtd0", 2), 128 + SIGKILL);
	Restart();
	ASSERT_TRUE(ReadText(copy) == gOldLoader) << "the stopped run left no copy of the old boot loader";
	ASSERT_FALSE(WholeBootLoader());
	const std::string cut = fakemtd::Contents("/dev/mtd0");
	const PatchLeavingOut leftOut(c.without);
	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-x"}), 15);

	Restart();
	// The partition is only read, to tell it from the copy.
	EXPECT_EQ(DeviceCalls(), "open /dev/mtd0; read /dev/mtd0; open /dev/mtd0; read /dev/mtd0; ");
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == cut) << Shown(fakemtd::Contents("/dev/mtd0"));
	EXPECT_TRUE(ReadText(copy) == gOldLoader) << "the copy of the old boot loader is gone";
	EXPECT_TRUE(log.Has("the boot loader /dev/mtd0 was left half written by a run of " + first.dir +
			    ", the old one is kept in " + copy + ": run it again with a patch that holds [RedBoot.msys]" +
			    (c.without ? "" : " and no noflashupdate file") + ", nothing is changed"));
	leftOut.Restore();
	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-x"}), 0);
	Restart();
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == newLoader) << Shown(fakemtd::Contents("/dev/mtd0"));
	EXPECT_FALSE(fs::exists(copy)) << "the copy outlived its chain";
}

INSTANTIATE_TEST_SUITE_P(FullRun, BootDeviceBootLoaderCut,
			 testing::Values(LoaderCutCase{"NoFlashUpdate", nullptr},
					 LoaderCutCase{"WithoutBootLoader", "RedBoot.msys"}),
			 [](const testing::TestParamInfo<LoaderCutCase> &info) { return std::string(info.param.name); });

// A group run keeps no copy of the partitions it writes: its change lists
// each as half written before it is erased, and as whole once read back. A
// second group run of the change stopped inside rd.gz makes it half written
// again: a patch without rd.bin is refused with the flash as it is, and so is
// one that skips the flash; the same command with rd.bin back ends whole.
TEST(FullRun, NetworkInstallEmmcGroupRunRewritingAPartitionListsItHalfWrittenAgain)
{
	HARNESS_NEED_DEVICE(kEmmcDevice);
	SetUpSystem(false, true);
	const PatchImages first = WritePatch(kFirst);
	const System whole = Installs(first, Current("old"), false);
	// Stopped in its copy phase, rd.gz written whole.
	ASSERT_TRUE(RunKilledAfter("C:0", {"-g"}));
	Restart();
	ASSERT_EQ(Current("").rdGz, whole.rdGz);
	long calls = 0;
	ASSERT_EQ(RunKilledAtChange(0, {"-g"}, calls, nullptr, nullptr, "pwrite64 /dev/mtd2", 2), 128 + SIGKILL);
	Restart();
	const std::string cut = fakemtd::Contents("/dev/mtd2");
	ASSERT_NE(Current("").rdGz, whole.rdGz);
	fs::remove(std::string(kPatchDir) + "/rd.bin");
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-x"}), 15);

	Restart();
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == cut) << "rd.gz changed";
	EXPECT_TRUE(log.HasPrefix("[rd.gz] /dev/mtd2 was left half written by a run of " + first.dir));
	WriteText(std::string(kPatchDir) + "/rd.bin", first.rdBin);
	// Nor a run that skips the flash.
	const std::string noFlash = std::string(kPatchDir) + "/noflashupdate";
	WriteText(noFlash, "");
	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-x"}), 15);
	Restart();
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == cut) << "rd.gz changed";
	fs::remove(noFlash);
	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-g"}), 0);
	Restart();
	EXPECT_TRUE(SameSystem(Current(""), whole)) << Differences(whole, Current(""));
}

// A group run keeps no copy of the boot images either: one stopped inside
// them leaves the boot partition half written, an image cut short beside the
// old manifest. A run of its change that skips the flash, or whose patch
// lacks one of the images, is refused with the boot partition as it is; the
// same command writing the flash with every image ends whole.
struct BootCutCase {
	const char *name;
	bool bootDevice;
	bool network;
	const char *without; // the image taken from the patch; none: a noflashupdate file
	const char *missing; // what the log says the patch must hold again
};

void PrintTo(const BootCutCase &c, std::ostream *os)
{
	*os << c.name;
}

class GroupRunCutInBootImages : public testing::TestWithParam<BootCutCase> {};

TEST_P(GroupRunCutInBootImages, OnlyARunWritingThemEndsTheChange)
{
	const BootCutCase &c = GetParam();
	const std::string device = c.bootDevice ? kBootDevice : kEmmcDevice;
	HARNESS_NEED_DEVICE(device.c_str());
	SetUpSystem(c.bootDevice, c.network);
	const PatchImages first = WritePatch(kFirst);
	const System whole = Installs(first, Current("old"));
	long calls = 0;
	ASSERT_EQ(RunKilledAtChange(0, {"-g"}, calls, nullptr, nullptr, "write /tmp/bootmnt/indexdb.txz"), 128 + SIGKILL)
		<< "the run never wrote indexdb.txz";
	Restart();
	const System cut = Current("cut");
	ASSERT_EQ(cut.boot.count("indexdb.txz"), 1u);
	ASSERT_EQ(cut.boot.at("indexdb.txz"), "") << "indexdb.txz was not cut short";
	ASSERT_EQ(cut.boot.at("checksum.quor"), "old\n");
	const std::string loader = fakemtd::Contents("/dev/mtd0");
	const PatchLeavingOut leftOut(c.without);
	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-g"}), 15);

	Restart();
	EXPECT_EQ(DeviceCalls(), "");
	EXPECT_TRUE(SameSystem(Current(""), cut)) << Differences(cut, Current(""));
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == loader) << "the boot loader changed";
	EXPECT_TRUE(log.Has("the boot partition " + device + " was left half written by a run of " + first.dir +
			    " that kept no copy of it: run it again with a patch that holds [" + c.missing + "]" +
			    (c.without ? "" : " and no noflashupdate file") + ", nothing is changed"));
	leftOut.Restore();
	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-g"}), 0);
	Restart();
	EXPECT_TRUE(SameSystem(Current(""), whole)) << Differences(whole, Current(""));
}

constexpr const char *kEmmcListed = "hda1.tgz, indexdb.txz, quorhdpack_img.txz, checksum.quor";
// A boot device takes hda1.tgz off its boot partition: nothing is copied there.
constexpr const char *kBootDeviceListed = "indexdb.txz, quorhdpack_img.txz, checksum.quor";

INSTANTIATE_TEST_SUITE_P(
	FullRun, GroupRunCutInBootImages,
	testing::Values(BootCutCase{"Emmc", false, false, nullptr, kEmmcListed},
			BootCutCase{"BootDevice", true, false, nullptr, kBootDeviceListed},
			BootCutCase{"NetworkInstallEmmc", false, true, nullptr, kEmmcListed},
			BootCutCase{"NetworkInstallBootDevice", true, true, nullptr, kBootDeviceListed},
			BootCutCase{"EmmcWithoutIndexdb", false, false, "indexdb.txz", "indexdb.txz"},
			BootCutCase{"BootDeviceWithoutIndexdb", true, false, "indexdb.txz", "indexdb.txz"}),
	[](const testing::TestParamInfo<BootCutCase> &info) { return std::string(info.param.name); });

// The boot loader's copy belongs to the change that took it: a run of its
// chain finds it on the volume it is on, whatever volume the run is given;
// the chain's end retires it, and no later chain's roll-back puts it back.
TEST(FullRun, BootDeviceBootLoaderCopyFoundAcrossVolumes)
{
	HARNESS_NEED_DEVICE(kBootDevice);
	SetUpSystem(true, false);
	const PatchImages first = WritePatch(kFirst);
	const std::string newLoader = Padded(gLoaders.back(), kLoaderSize);
	const std::string copy = std::string(kVolume) + "/quorb@ckup/RedBoot.msys";
	long calls = 0;
	// Stopped with the boot loader erased and its first block written.
	ASSERT_EQ(RunKilledAtChange(0, {"-x"}, calls, nullptr, nullptr, "pwrite64 /dev/mtd0", 2), 128 + SIGKILL);
	Restart();
	ASSERT_TRUE(ReadText(copy) == gOldLoader) << "the stopped run left no copy of the old boot loader";
	ASSERT_FALSE(WholeBootLoader());

	ASSERT_EQ(RunUpdater("/", first.dir + "/updater", {"-g", "-v", "/volume2"}), 0);
	Restart();
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == newLoader) << Shown(fakemtd::Contents("/dev/mtd0"));
	EXPECT_FALSE(fs::exists(copy)) << "the copy outlived its chain";
	EXPECT_FALSE(fs::exists("/volume2/quorb@ckup/RedBoot.msys"));

	// A run that fails and rolls back leaves the boot loader the finished
	// run installed beside its boot images.
	SetRunFaults(kVerifyFails);
	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-x"}), 21);
	SetRunFaults("");
	Restart();
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == newLoader)
		<< "the boot loader is " << (fakemtd::Contents("/dev/mtd0") == gOldLoader ? "the old one" : "neither");
	EXPECT_TRUE(SameBoot(Installs(first, Current("old")), Current("now")));
}

// The record lists the copy a group run took on the volume it was given: the
// change stands while the copy is there, another patch directory's run is
// refused, and the same command run again finishes the boot loader.
TEST(FullRun, BootDeviceBootLoaderCopyOfAGroupRunAcrossVolumesStands)
{
	HARNESS_NEED_DEVICE(kBootDevice);
	SetUpSystem(true, false);
	const PatchImages first = WritePatch(kFirst);
	const std::string newLoader = Padded(gLoaders.back(), kLoaderSize);
	long calls = 0;
	ASSERT_EQ(RunKilledAtChange(0, {"-g", "-v", "/volume2"}, calls, nullptr, nullptr, "pwrite64 /dev/mtd0", 2),
		  128 + SIGKILL);
	Restart();
	ASSERT_TRUE(ReadText("/volume2/quorb@ckup/RedBoot.msys") == gOldLoader);
	ASSERT_FALSE(WholeBootLoader());

	const PatchImages other = WritePatch(kNewer, kOtherPatchDir);
	harness::LogCapture log("/dev/log");
	SetRunFaults(kVerifyFails);
	EXPECT_EQ(RunUpdater("/", other.dir + "/updater", {"-x"}), 15);
	SetRunFaults("");
	Restart();
	const std::string dir = kPatchDir;
	EXPECT_TRUE(log.Has("a change of " + dir + " is in progress: run the updater of " + dir +
			    " again to finish it, nothing is changed"));
	EXPECT_TRUE(ReadText("/volume2/quorb@ckup/RedBoot.msys") == gOldLoader);

	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-g", "-v", "/volume2"}), 0);
	Restart();
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == newLoader) << Shown(fakemtd::Contents("/dev/mtd0"));
	EXPECT_FALSE(fs::exists("/volume2/quorb@ckup/RedBoot.msys"));
}

} // namespace
} // namespace sweep
} // namespace fullrun
