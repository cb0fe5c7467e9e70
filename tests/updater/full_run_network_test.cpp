// The network installer's runs: the installed system is the disk's, read
// from its root.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "boot_image_helpers.h"
#include "fakemtd_client.h"
#include "full_run_fixture.h"
#include "log_capture.h"
#include "sandbox.h"
#include "updater.h"

namespace fullrun {
namespace {

// ---------------------------------------------------------------------------
// The network installer on a system at build 7277 wants twice the packages'
// size free on a volume (in KB) before it looks at the system on the disk.

TEST(FullRun, NetworkInstallVolumeRoom)
{
	struct {
		const char *packageextractsize;
		bool refused;
	} cases[] = {
		{"32768", true},  // 65536 KB: more than the empty 64 MiB volume has
		{"32767", false}, // 65534 KB fits: on to the disk check
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.packageextractsize);
		SetUpAppliance();
		Pairs system = kSystemVersion;
		system["buildnumber"] = "7277";
		WriteKeys("/etc.defaults/VERSION", system);
		// The patch comes from elsewhere: the volume stays empty.
		const std::string dir = "/tmp/netpatch";
		fs::remove_all(dir);
		fs::create_directories(dir);
		for (const auto &entry : fs::directory_iterator(kPatchDir))
			fs::copy(entry.path(), dir + "/" + entry.path().filename().string(), fs::copy_options::recursive);
		fs::remove_all(kPatchDir);
		Pairs version = kPatchVersion;
		version["packageextractsize"] = c.packageextractsize;
		WriteKeys(dir + "/VERSION", version);
		fs::remove(UPDT_SZF_MESSAGE);
		fs::remove("/tmp/mount.args");
		Installed before = Snapshot();
		fakemtd::ClearJournal();
		harness::LogCapture log("/dev/log");

		int status = RunUpdater("/", dir + "/updater", {});

		std::vector<std::string> r = Records();
		ASSERT_FALSE(r.empty());
		const std::string message = ReadText(UPDT_SZF_MESSAGE);
		const char *text = "Insufficient capacity for update. Please make sure the volume has at least 65.00 MB available.";
		if (c.refused) {
			EXPECT_EQ(status, 16);
			EXPECT_EQ(Join(r), "A:-16 ");
			EXPECT_NE(message.find(text), std::string::npos) << message;
			// The disk's system was never compared with the patch (its root is
			// mounted only to read the record of a change in progress).
			EXPECT_FALSE(log.Has("fail to mount root partition at /tmpRoot"));
			ExpectUntouched(before);
			ExpectFailureMessage(log, 16);
		} else {
			EXPECT_EQ(message.find("Insufficient capacity"), std::string::npos) << message;
			// The disk check mounts the disk's root first, which this sandbox refuses.
			EXPECT_NE(ReadText("/tmp/mount.args").find(UPDT_ROOT_MOUNT_POINT), std::string::npos)
				<< ReadText("/tmp/mount.args");
			EXPECT_EQ(status, 5);
			EXPECT_EQ(Join(r), "A:-5 ");
		}
		fakemtd::ClearJournal();
	}
}

// ---------------------------------------------------------------------------
// A network install reads the installed system from the disk's root, which
// its analyse step mounts and unmounts again. Stopped in its flash phase, the
// same install run again takes the stopped run's backups as a normal run
// does, on every kind of system.

struct NetworkCase {
	const char *name; // "Emmc": boots from eMMC; "BootDevice": from a boot device
	const char *killAt;
};

void PrintTo(const NetworkCase &c, std::ostream *os)
{
	*os << c.name;
}

class NetworkInstallStopped : public testing::TestWithParam<NetworkCase> {};

TEST_P(NetworkInstallStopped, RunAgainResumes)
{
	const NetworkCase &c = GetParam();
	const bool emmc = strstr(c.name, "Emmc") != nullptr;
	const bool bootDevice = strstr(c.name, "BootDevice") != nullptr;
	if (emmc) {
		HARNESS_NEED_DEVICE(kEmmcDevice);
		SetUpEmmcAppliance();
	} else if (bootDevice) {
		HARNESS_NEED_DEVICE(kBootDevice);
		SetUpAppliance();
		SetBootPartition(kOldBootImages);
		WritePatchBootImages();
		fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, 0x10000, 0x10000},
				  {"/dev/mtd1", "RedBoot Config", 0x10000, 256, 256}});
		fakemtd::Write("/dev/mtd0", harness::PseudoBytes(0x10000, 1));
		WriteText(std::string(kPatchDir) + "/RedBoot.msys", harness::PseudoBytes(200, 2));
		fakemtd::ClearJournal();
	} else {
		SetUpAppliance();
	}
	// The installer's own root is not the installed system; the disk's root
	// holds it, at another build.
	Pairs disk = kSystemVersion;
	disk["buildnumber"] = "7390";
	WriteKeys("/run/diskroot/etc.defaults/VERSION", disk);
	WriteKeys("/run/diskroot/etc.defaults/quorinfo.conf", {{"unique", kUnique}});
	WriteText("/proc/sys/kernel/quor_serial", "Q1234567\n");
	const Installed before = Snapshot();

	ASSERT_TRUE(RunKilledAtCall(c.killAt)) << "the run never made " << c.killAt;
	umount2(UPDT_ROOT_MOUNT_POINT, MNT_DETACH);
	umount2(boottest::kBootMnt, MNT_DETACH);
	// What the stopped run kept aside names the disk's system.
	const std::string mark = bootDevice ? "/volume1/quorb@ckup/images.done" : std::string(kPatchDir) + "/b@ckup/complete";
	EXPECT_EQ(ReadText(mark).rfind("system=6.2.0-7390 ", 0), 0u) << ReadText(mark);

	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", kProgram, {"-x"}), 0);

	EXPECT_FALSE(log.HasPrefix("cannot tell whether"));
	EXPECT_TRUE(log.Has(kCongratulations));
	if (bootDevice) {
		const std::string loader = ReadText(std::string(kPatchDir) + "/RedBoot.msys");
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd0").substr(0, loader.size()) == loader) << "the boot loader";
		auto now = BootPartition();
		EXPECT_TRUE(now["indexdb.txz"] == NewBootImage("indexdb.txz"));
		EXPECT_TRUE(now["quorhdpack_img.txz"] == NewBootImage("quorhdpack_img.txz"));
		EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
	} else {
		ExpectInstalled(before, emmc);
	}
}

// A small update (-r) from the network installer names the disk's system in
// the flash set it keeps aside, as a full one does: the same command run
// again takes the set as its own and finishes.
TEST(FullRun, NetworkInstallSmallUpdateStoppedRunAgainResumes)
{
	SetUpAppliance();
	Pairs disk = kSystemVersion;
	disk["buildnumber"] = "7390";
	WriteKeys("/run/diskroot/etc.defaults/VERSION", disk);
	WriteKeys("/run/diskroot/etc.defaults/quorinfo.conf", {{"unique", kUnique}});
	WriteText("/proc/sys/kernel/quor_serial", "Q1234567\n");
	const std::string call = "write\t/dev/mtd1\t";
	ASSERT_TRUE(RunKilledWhen(
		[&call] {
			const std::string text = JournalText();
			return text.rfind(call, 0) == 0 || text.find("\n" + call) != std::string::npos;
		},
		{"-r", kVolume}))
		<< "the run never wrote zImage";
	umount2(UPDT_ROOT_MOUNT_POINT, MNT_DETACH);
	const std::string mark = ReadText(std::string(kPatchDir) + "/b@ckup/complete");
	EXPECT_EQ(mark.rfind("system=6.2.0-7390 ", 0), 0u) << mark;

	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", kProgram, {"-r", kVolume}), 0);
	EXPECT_FALSE(log.HasPrefix("cannot tell whether"));
	// A small update writes the flash and moves no archive.
	const std::string zImage = ReadText(std::string(kPatchDir) + "/zImage");
	const std::string rdBin = ReadText(std::string(kPatchDir) + "/rd.bin");
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == zImage + std::string(0x100000 - zImage.size(), '\xff'));
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == rdBin + std::string(0x100000 - rdBin.size(), '\xff'));
	EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
}

// The network installer cannot mount the disk's root: no run may leave state
// that names no system (a flash set saved then could never be used again),
// so every mode is refused before anything is written.
TEST(FullRun, NetworkInstallWithoutTheDisksRootIsRefused)
{
	SetUpAppliance();
	WriteText("/proc/sys/kernel/quor_serial", "Q1234567\n");
	const Installed before = Snapshot();
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{"-r", kVolume}, std::vector<std::string>{"-g"}, std::vector<std::string>{"-x"}}) {
		SCOPED_TRACE(args[0]);
		fakemtd::ClearJournal();
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(RunUpdater("/", kProgram, args), 5);
		EXPECT_TRUE(log.HasPrefix("fail to mount root partition at /tmpRoot"));
		ExpectUntouched(before);
		EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
		EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/quorb@ckup.owner"));
	}
}

INSTANTIATE_TEST_SUITE_P(FullRun, NetworkInstallStopped,
			 testing::Values(NetworkCase{"Flash", "write\t/dev/mtd1\t"},
					 NetworkCase{"Emmc", "write\t/dev/mtd1\t"},
					 // The boot loader half written.
					 NetworkCase{"BootDeviceBootLoader", "write\t/dev/mtd0\t"}),
			 [](const testing::TestParamInfo<NetworkCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace fullrun
