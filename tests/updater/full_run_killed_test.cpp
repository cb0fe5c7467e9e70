// Whole runs killed at a point (or whose roll-back failed), then run again:
// the backups they kept put back the installed system, and the same command
// finishes the job.
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fakemtd_client.h"
#include "full_run_fixture.h"
#include "log_capture.h"
#include "quorhw/mtd.h"
#include "sandbox.h"
#include "updater.h"

namespace fullrun {
namespace {

// ---------------------------------------------------------------------------
// kill -9 in the middle of a run: the backups still hold what was installed,
// and the same command started again finishes the job.

struct KillCase {
	const char *name;
	const char *after;
	bool emmc;
};

void PrintTo(const KillCase &c, std::ostream *os)
{
	*os << c.name;
}

class KilledAndRunAgain : public testing::TestWithParam<KillCase> {};

TEST_P(KilledAndRunAgain, FinishesTheJob)
{
	const KillCase &c = GetParam();
	if (c.emmc)
		HARNESS_NEED_DEVICE(kEmmcDevice);
	SetUpApplianceOf(c.emmc);
	Installed before = Snapshot();
	const std::string flashBackup = std::string(kPatchDir) + "/b@ckup";

	ASSERT_TRUE(RunKilledAfter(c.after)) << "the run never wrote " << c.after;

	// What the flash phase kept aside is the installed system, partition for partition.
	const bool flashBackedUp = strcmp(c.after, "A:10") != 0;
	EXPECT_EQ(fs::exists(flashBackup), flashBackedUp);
	if (flashBackedUp) {
		EXPECT_TRUE(fs::exists(flashBackup + "/complete")) << "the set is not marked complete";
		int files = 0;
		for (size_t i = 0; i < std::size(kParts); ++i) {
			std::string saved = flashBackup + "/mtd_" + kParts[i].name;
			if (!fs::exists(saved))
				continue;
			++files;
			EXPECT_TRUE(ReadText(saved) == before.flash[i]) << saved;
		}
		EXPECT_GT(files, 0);
		EXPECT_TRUE(fs::exists(flashBackup + "/mtd_zImage"));
	} else {
		ExpectUntouched(before);
	}
	if (c.emmc && !flashBackedUp) {
		EXPECT_EQ(BootPartition(kEmmcDevice), kOldBootImages);
	} else if (c.emmc) {
		EXPECT_EQ(ReadText("/volume1/quorb@ckup/indexdb.txz"), "old indexdb");
		EXPECT_EQ(ReadText("/volume1/quorb@ckup/hda1.tgz"), "old hda1");
	}
	EXPECT_EQ(ReadText("/etc.defaults/VERSION"), before.version);

	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");
	ASSERT_EQ(RunUpdater("/", kProgram, {"-x"}), 0);

	std::vector<std::string> r = Records();
	ASSERT_GE(r.size(), 3u);
	EXPECT_EQ(r.front(), "A:10") << Join(r);
	EXPECT_EQ(std::vector<std::string>(r.end() - 3, r.end()), (std::vector<std::string>{"C:100", "R:0", "R:0"}))
		<< Join(r);
	ExpectInstalled(before, c.emmc);
	EXPECT_TRUE(log.Has(kCongratulations));
	EXPECT_FALSE(log.Has("Failed to accomplish the update!"));
}

INSTANTIATE_TEST_SUITE_P(FullRun, KilledAndRunAgain,
			 testing::Values(KillCase{"AfterA10", "A:10", false}, KillCase{"AfterP100", "P:100", false},
					 KillCase{"AfterC70", "C:70", false}, KillCase{"AfterC100", "C:100", false},
					 KillCase{"EmmcAfterA10", "A:10", true},
					 KillCase{"EmmcAfterP100", "P:100", true},
					 KillCase{"EmmcAfterC70", "C:70", true},
					 KillCase{"EmmcAfterC100", "C:100", true}),
			 [](const testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A run that stops between its flash backup and its end (killed, or its
// roll-back failed) leaves the only copy of the old flash. Later runs keep it,
// take it as their own backup, and a forced failure then puts the old flash
// back byte for byte, directory entries included.

constexpr const char *kRdGzWritesFail = "write /dev/mtd2 1 EIO; write /dev/mtd2 2 EIO; write /dev/mtd2 3 EIO";

struct Step {
	std::vector<std::string> args;
	const char *faults = "";
	const char *killAt = nullptr; // a journal line's start: the run (with -x) is killed right after that call
	int status = 0;               // with killAt: not used
	std::vector<std::string> logged = {};
	bool noFlash = false; // the patch skips the flash phase
};

struct InterruptedCase {
	const char *name;
	std::vector<Step> steps; // the last one fails and rolls back
};

void PrintTo(const InterruptedCase &c, std::ostream *os)
{
	*os << c.name;
}

constexpr const char *kNoFlashRefused =
	"a run of /volume1/upd@te may have left the flash half written, the old flash is kept in "
	"/volume1/upd@te/b@ckup: run it again without the noflashupdate file, nothing is changed";

class InterruptedThenFailed : public testing::TestWithParam<InterruptedCase> {};

TEST_P(InterruptedThenFailed, OldFlashComesBack)
{
	const InterruptedCase &c = GetParam();
	SetUpAppliance();
	Installed before = Snapshot();
	const std::string flashBackup = std::string(kPatchDir) + "/b@ckup";

	for (size_t i = 0; i < c.steps.size(); ++i) {
		const Step &step = c.steps[i];
		SCOPED_TRACE("run " + std::to_string(i + 1));
		fakemtd::ClearJournal();
		fakemtd::SetFaults(step.faults);
		const std::string noFlash = std::string(kPatchDir) + "/noflashupdate";
		if (step.noFlash)
			WriteText(noFlash, "");
		else
			fs::remove(noFlash);
		harness::LogCapture log("/dev/log");
		if (step.killAt) {
			ASSERT_TRUE(RunKilledAtCall(step.killAt)) << "the run never made " << step.killAt;
		} else {
			EXPECT_EQ(RunUpdater("/", kProgram, step.args), step.status);
		}
		fakemtd::SetFaults("");
		for (const std::string &line : step.logged)
			EXPECT_TRUE(log.Has(line)) << line;
		if (i + 1 == c.steps.size())
			break;
		EXPECT_FALSE(Snapshot().flash == before.flash) << "the run left nothing to put back";
		// Still there and still the installed flash, whatever this run left on it.
		EXPECT_TRUE(fs::exists(flashBackup + "/complete"));
		for (size_t k = 0; k < std::size(kParts); ++k) {
			const std::string saved = flashBackup + "/mtd_" + kParts[k].name;
			EXPECT_TRUE(fs::exists(saved) && ReadText(saved) == before.flash[k]) << saved;
		}
	}
	for (size_t k = 0; k < std::size(kParts); ++k)
		EXPECT_TRUE(fakemtd::Contents(kParts[k].device) == before.flash[k]) << kParts[k].device << " changed";
	EXPECT_FALSE(fs::exists(flashBackup));
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, InterruptedThenFailed,
	testing::Values(
		// rd.gz cannot be written at all: not by the update, not by the roll-back.
		InterruptedCase{"RollBackFailed",
				{Step{{}, "write /dev/mtd2 * EIO", nullptr, 20,
				      {"UPDTRollBack() fail",
				       "UPDTRollBack: partition [rd.gz] may be inconsistent, its backup is "
				       "[/volume1/upd@te/b@ckup/mtd_rd.gz]",
				       "the old flash is kept in [/volume1/upd@te/b@ckup]"}},
				 Step{{}, kZImageWritesFail, nullptr, 20,
				      {"reusing the complete backup set [/volume1/upd@te/b@ckup] of an interrupted run"}}}},
		// Half of zImage erased.
		InterruptedCase{"KilledAfterFirstErase",
				{Step{{}, "", "erase\t/dev/mtd1\t"}, Step{{}, kZImageWritesFail, nullptr, 20}}},
		// zImage written and its directory entry rewritten.
		InterruptedCase{"KilledAfterDirectoryRewrite",
				{Step{{}, "", "fismodify\t/dev/mtd5\t"}, Step{{}, kRdGzWritesFail, nullptr, 20}}},
		// A group run takes no backup and rolls nothing back: it keeps the set too.
		InterruptedCase{"GroupRunAfterFailedRollBack",
				{Step{{}, "write /dev/mtd2 * EIO", nullptr, 20}, Step{{"-g"}, kZImageWritesFail, nullptr, 20},
				 Step{{}, kZImageWritesFail, nullptr, 20}}},
		// A run that writes no flash cannot end the change over the flash
		// the interrupted run left: it is refused and changes nothing.
		InterruptedCase{"RunWithoutFlashAfterFailedRollBack",
				{Step{{}, "write /dev/mtd2 * EIO", nullptr, 20},
				 Step{{"-x"}, "", nullptr, 15, {kNoFlashRefused}, true},
				 Step{{}, kZImageWritesFail, nullptr, 20}}},
		InterruptedCase{"RunWithoutFlashAfterKillInFlashWrite",
				{Step{{}, "", "erase\t/dev/mtd2\t"},
				 Step{{"-x"}, "", nullptr, 15, {kNoFlashRefused}, true},
				 Step{{}, kZImageWritesFail, nullptr, 20}}}),
	[](const testing::TestParamInfo<InterruptedCase> &info) { return std::string(info.param.name); });

// A set marked complete by a run stopped after its flash phase stands for the
// flash of the system it was taken from. Once another system is installed
// (the new one booted), or the set came from another unit, a later run takes
// a backup of its own, and a failure puts back the flash installed now.
struct StaleSetCase {
	const char *name;
	std::function<void()> since; // between the stopped run and the next one
};

void PrintTo(const StaleSetCase &c, std::ostream *os)
{
	*os << c.name;
}

class StaleSetThenFailed : public testing::TestWithParam<StaleSetCase> {};

TEST_P(StaleSetThenFailed, InstalledFlashComesBack)
{
	const StaleSetCase &c = GetParam();
	SetUpAppliance();
	WriteText("/proc/sys/kernel/quor_serial", "Q1234567\n");
	const std::string flashBackup = std::string(kPatchDir) + "/b@ckup";
	ASSERT_TRUE(RunKilledAfter("C:70")) << "the run never wrote C:70";
	ASSERT_TRUE(fs::exists(flashBackup + "/complete"));
	c.since();
	const Installed now = Snapshot();

	fakemtd::ClearJournal();
	fakemtd::SetFaults(kZImageWritesFail);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 20);
	fakemtd::SetFaults("");

	EXPECT_TRUE(log.HasPrefix("backup set [/volume1/upd@te/b@ckup] was saved from another system: "));
	EXPECT_TRUE(log.Has("backup set [/volume1/upd@te/b@ckup] of another system removed"));
	EXPECT_FALSE(log.Has("reusing the complete backup set"));
	for (size_t k = 0; k < std::size(kParts); ++k)
		EXPECT_TRUE(fakemtd::Contents(kParts[k].device) == now.flash[k]) << kParts[k].device << " changed";
	EXPECT_FALSE(fs::exists(flashBackup));
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, StaleSetThenFailed,
	testing::Values(
		// 7400 to 8100 stopped in the copy phase, 8100 booted, then a patch of 8200.
		StaleSetCase{"NewSystemBooted",
			     [] {
				     Pairs system = kSystemVersion;
				     system["minorversion"] = "3";
				     system["productversion"] = "6.3";
				     system["buildnumber"] = "8100";
				     WriteKeys("/etc.defaults/VERSION", system);
				     Pairs patch = kPatchVersion;
				     patch["minorversion"] = "4";
				     patch["productversion"] = "6.4";
				     patch["buildnumber"] = "8200";
				     WriteKeys(std::string(kPatchDir) + "/VERSION", patch);
				     WriteText(std::string(kPatchDir) + "/zImage", harness::PseudoBytes(310000, 31));
				     WriteText(std::string(kPatchDir) + "/rd.bin", harness::PseudoBytes(210000, 32));
			     }},
		// The patch directory, set included, copied onto another unit of the model.
		StaleSetCase{"CopiedFromAnotherUnit",
			     [] {
				     WriteText("/proc/sys/kernel/quor_serial", "Q7654321\n");
				     unsigned seed = 200;
				     for (int k : {1, 2, 3, 4})
					     fakemtd::Write(kParts[k].device, harness::PseudoBytes(kParts[k].datalen, seed++));
			     }}),
	[](const testing::TestParamInfo<StaleSetCase> &info) { return std::string(info.param.name); });

// A serial number that cannot be read is no unit's, not another unit's: the
// set of a stopped run is neither used nor replaced until it can be read
// again, and then puts the old flash back.
TEST(FullRun, SerialUnreadableKeepsTheSet)
{
	SetUpAppliance();
	WriteText("/proc/sys/kernel/quor_serial", "Q1234567\n");
	const Installed before = Snapshot();
	const std::string flashBackup = std::string(kPatchDir) + "/b@ckup";
	ASSERT_TRUE(RunKilledAtCall("write\t/dev/mtd1\t")) << "the run never wrote /dev/mtd1";
	const Installed stopped = Snapshot();
	ASSERT_FALSE(stopped.flash[1] == before.flash[1]) << "zImage was not half written";
	unlink("/proc/sys/kernel/quor_serial");

	fakemtd::ClearJournal();
	fakemtd::SetFaults(kZImageWritesFail);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 15);
	fakemtd::SetFaults("");
	EXPECT_TRUE(log.Has("cannot tell whether backup set [/volume1/upd@te/b@ckup] is of the installed system: the "
			    "unit's serial number cannot be read"));
	EXPECT_TRUE(Snapshot().flash == stopped.flash) << "the flash was written";
	EXPECT_TRUE(fs::exists(flashBackup + "/complete"));
	for (size_t k = 0; k < std::size(kParts); ++k) {
		const std::string saved = flashBackup + "/mtd_" + kParts[k].name;
		EXPECT_TRUE(fs::exists(saved) && ReadText(saved) == before.flash[k]) << saved;
	}

	WriteText("/proc/sys/kernel/quor_serial", "Q1234567\n");
	fakemtd::ClearJournal();
	fakemtd::SetFaults(kZImageWritesFail);
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 20);
	fakemtd::SetFaults("");
	for (size_t k = 0; k < std::size(kParts); ++k)
		EXPECT_TRUE(fakemtd::Contents(kParts[k].device) == before.flash[k]) << kParts[k].device << " changed";
}

// A run stopped on a unit whose serial number cannot be read leaves a set
// that names no unit. Run again on that unit, the set is its own; its patch
// directory moved to another unit that cannot read its serial number either,
// the partitions no run writes (vendor, RedBoot Config) tell the set is not
// that unit's: the run changes nothing.
struct NoSerialCase {
	const char *name;
	bool otherUnit;
	std::vector<std::string> args; // of the run after the stopped one
	int status;
	bool emmc = false; // boot images on eMMC, written before the flash
};

void PrintTo(const NoSerialCase &c, std::ostream *os)
{
	*os << c.name;
}

class SerialsUnreadable : public testing::TestWithParam<NoSerialCase> {};

TEST_P(SerialsUnreadable, PartitionsTellTheUnit)
{
	const NoSerialCase &c = GetParam();
	if (c.emmc)
		HARNESS_NEED_DEVICE(kEmmcDevice);
	SetUpApplianceOf(c.emmc);
	unlink("/proc/sys/kernel/quor_serial");
	ASSERT_NE(access("/proc/sys/kernel/quor_serial", F_OK), 0);
	const Installed before = Snapshot();
	const std::string flashBackup = std::string(kPatchDir) + "/b@ckup";
	ASSERT_TRUE(RunKilledAtCall("write\t/dev/mtd1\t")) << "the run never wrote /dev/mtd1";
	ASSERT_TRUE(fs::exists(flashBackup + "/complete"));
	if (c.otherUnit) {
		// The other unit: its own flash and boot images, its own vendor and
		// boot-loader settings, and no record of this unit's change in
		// progress.
		unsigned seed = 300;
		for (size_t k = 0; k < std::size(kParts); ++k)
			fakemtd::Write(kParts[k].device, k == 3 || k == 4 ? harness::PseudoBytes(kParts[k].datalen, seed++)
									  : before.flash[k]);
		fs::remove_all("/etc/quorupdate");
		if (c.emmc)
			SetBootPartition(kOldBootImages, kEmmcDevice);
	}
	const Installed now = Snapshot();
	const auto bootImages = c.emmc ? BootPartition(kEmmcDevice) : std::map<std::string, std::string>{};

	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", kProgram, c.args), c.status);

	if (!c.otherUnit) {
		EXPECT_TRUE(log.Has("reusing the complete backup set [/volume1/upd@te/b@ckup] of an interrupted run"));
		ExpectInstalled(before, c.emmc);
		for (size_t k : {3, 4})
			EXPECT_TRUE(fakemtd::Contents(kParts[k].device) == before.flash[k]) << kParts[k].device;
		return;
	}
	EXPECT_TRUE(log.Has("cannot tell whether backup set [/volume1/upd@te/b@ckup] is of the installed system: its "
			    "copy of [vendor] differs from the unit's"));
	for (size_t k = 0; k < std::size(kParts); ++k)
		EXPECT_TRUE(fakemtd::Contents(kParts[k].device) == now.flash[k]) << kParts[k].device << " changed";
	if (c.emmc) {
		EXPECT_EQ(BootPartition(kEmmcDevice), bootImages) << "the boot images were changed";
	}
	EXPECT_TRUE(fs::exists(flashBackup + "/complete"));
	for (size_t k = 0; k < std::size(kParts); ++k) {
		const std::string saved = flashBackup + "/mtd_" + kParts[k].name;
		EXPECT_TRUE(fs::exists(saved) && ReadText(saved) == before.flash[k]) << saved;
	}
}

INSTANTIATE_TEST_SUITE_P(FullRun, SerialsUnreadable,
			 testing::Values(NoSerialCase{"SameUnit", false, {"-x"}, 0},
					 NoSerialCase{"OtherUnit", true, {}, 15},
					 NoSerialCase{"OtherUnitGroupRun", true, {"-g"}, 15},
					 NoSerialCase{"EmmcSameUnit", false, {"-x"}, 0, true},
					 NoSerialCase{"EmmcOtherUnit", true, {}, 15, true}),
			 [](const testing::TestParamInfo<NoSerialCase> &info) { return std::string(info.param.name); });

// A run killed while it wrote rd.gz, then a patch without rd.bin: the run that
// succeeds leaves no partition it did not write as the killed run left it
// before it removes the set.
struct RerunCase {
	const char *name;
	std::vector<std::string> args;
};

void PrintTo(const RerunCase &c, std::ostream *os)
{
	*os << c.name;
}

class KilledThenRunWithoutItsImage : public testing::TestWithParam<RerunCase> {};

TEST_P(KilledThenRunWithoutItsImage, PartitionComesBack)
{
	const RerunCase &c = GetParam();
	SetUpAppliance();
	Installed before = Snapshot();
	ASSERT_TRUE(RunKilledAtCall("write\t/dev/mtd2\t")) << "the run never wrote /dev/mtd2";
	ASSERT_FALSE(fakemtd::Contents("/dev/mtd2") == before.flash[2]) << "rd.gz was not half written";
	fs::remove(std::string(kPatchDir) + "/rd.bin");

	fakemtd::ClearJournal();
	EXPECT_EQ(RunUpdater("/", kProgram, c.args), 0);

	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == before.flash[2]) << "rd.gz left half written";
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd1").substr(0, 300000) == harness::PseudoBytes(300000, 11));
	for (int k : {0, 3, 4})
		EXPECT_TRUE(fakemtd::Contents(kParts[k].device) == before.flash[k]) << kParts[k].device << " changed";
	const std::string dir = FisEntry(kParts[0]) + FisEntry("zImage", kParts[1].base, kParts[1].size, 300000) +
				FisEntry(kParts[2]) + FisEntry(kParts[3]) + FisEntry(kParts[4]) + FisEntry(kParts[5]);
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd5").substr(0, dir.size()) == dir) << "directory entries";
	EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
}

INSTANTIATE_TEST_SUITE_P(FullRun, KilledThenRunWithoutItsImage,
			 testing::Values(RerunCase{"Rerun", {}}, RerunCase{"GroupRerun", {"-g"}}),
			 [](const testing::TestParamInfo<RerunCase> &info) { return std::string(info.param.name); });

// The entries of the directory on /dev/mtd5, up to its end mark.
std::vector<FisDirectoryEntry> DirectoryNow()
{
	const std::string bytes = fakemtd::Contents("/dev/mtd5");
	std::vector<FisDirectoryEntry> out;
	for (size_t at = 0; at + sizeof(FisDirectoryEntry) <= bytes.size() && bytes[at] != '\xff';
	     at += sizeof(FisDirectoryEntry)) {
		FisDirectoryEntry e;
		memcpy(&e, bytes.data() + at, sizeof(e));
		out.push_back(e);
	}
	return out;
}

// Pairs of directory entries that give one flash byte to two partitions.
std::string Overlaps(const std::vector<FisDirectoryEntry> &dir)
{
	std::string found;
	for (size_t i = 0; i < dir.size(); ++i)
		for (size_t j = i + 1; j < dir.size(); ++j) {
			const uint64_t a = dir[i].flash_base, b = dir[j].flash_base;
			if (dir[i].size && dir[j].size && a < b + dir[j].size && b < a + dir[i].size)
				found += std::string(dir[i].name, strnlen(dir[i].name, 16)) + " and " +
					 std::string(dir[j].name, strnlen(dir[j].name, 16)) + "; ";
		}
	return found;
}

// zImage outgrows its partition by a block that rd.gz gives up; the run is
// killed once zImage's grown entry is on flash, before rd.gz moved. The run
// that finishes places rd.gz behind the grown zImage, whatever its mode.
class KilledAfterGrowingZImage : public testing::TestWithParam<RerunCase> {};

TEST_P(KilledAfterGrowingZImage, RunAgainKeepsPartitionsApart)
{
	const RerunCase &c = GetParam();
	SetUpAppliance();
	const std::string zImage = harness::PseudoBytes(0x100000 + 0x8000, 41);
	WriteText(std::string(kPatchDir) + "/zImage", zImage);
	ASSERT_TRUE(RunKilledAtCall("fismodify\t/dev/mtd5\t")) << "the run never rewrote an entry";
	ASSERT_FALSE(Overlaps(DirectoryNow()).empty()) << "the killed run left no grown entry";

	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", kProgram, c.args), 0);

	EXPECT_EQ(Overlaps(DirectoryNow()), "");
	const std::string want = FisEntry(kParts[0]) + FisEntry("zImage", 0x40000, 0x110000, zImage.size()) +
				 FisEntry("rd.gz", 0x150000, 0xF0000, 200000) + FisEntry(kParts[3]) +
				 FisEntry(kParts[4]) + FisEntry(kParts[5]);
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd5").substr(0, want.size()) == want) << "directory entries";
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd1").substr(0, zImage.size()) == zImage);
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2").substr(0, 200000) == harness::PseudoBytes(200000, 12));
	EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
	EXPECT_TRUE(log.Has(kCongratulations));
}

INSTANTIATE_TEST_SUITE_P(FullRun, KilledAfterGrowingZImage,
			 testing::Values(RerunCase{"Rerun", {}}, RerunCase{"GroupRerun", {"-g"}}),
			 [](const testing::TestParamInfo<RerunCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A run killed after the archive step moved the patch's files, then a run that
// rolls back: the files go back to the patch directory, never away, and the
// next run installs them.

TEST(FullRun, KilledAfterTheMovesThenRolledBack)
{
	SetUpAppliance();
	WriteText(std::string(kPatchDir) + "/indexdb.txz", "new indexdb");
	ASSERT_TRUE(RunKilledAfter("C:100")) << "the run never wrote C:100";
	ASSERT_FALSE(fs::exists(std::string(kPatchDir) + "/packages"));
	ASSERT_FALSE(fs::exists(std::string(kPatchDir) + "/indexdb.txz"));

	fakemtd::ClearJournal();
	fakemtd::SetFaults(kZImageWritesFail);
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 20);
	fakemtd::SetFaults("");
	EXPECT_EQ(ReadText(std::string(kPatchDir) + "/packages/base.qpkg"), "package");
	EXPECT_EQ(ReadText(std::string(kPatchDir) + "/indexdb.txz"), "new indexdb");
	EXPECT_FALSE(fs::exists("/volume1/QuorUpgradePackages"));
	EXPECT_FALSE(fs::exists("/volume1/QuorUpgradeIndexdb.txz"));

	fakemtd::ClearJournal();
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 0);
	EXPECT_EQ(ReadText("/volume1/QuorUpgradePackages/base.qpkg"), "package");
	EXPECT_EQ(ReadText("/volume1/QuorUpgradeIndexdb.txz"), "new indexdb");
	EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
}

} // namespace
} // namespace fullrun
