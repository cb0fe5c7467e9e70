// The change a stopped run leaves: its moved files and its backups belong to
// it, wherever its patch directory goes, and another patch directory's run
// is refused while it stands, or takes it over once no directory holds it.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "fakemtd_client.h"
#include "full_run_fixture.h"
#include "log_capture.h"
#include "qlibc/cksum.h"
#include "updater.h"

namespace fullrun {
namespace {

// ---------------------------------------------------------------------------
// A patch whose archive is moved, not unpacked: the volume lacks the room.
// Once a run has finished, its moved files are the volume's upgrade set for
// the next start; a later run that does not redo its archive step (killed
// early, failing early, a group run) leaves them there. A group run after a
// run stopped after its moves puts that run's set in place: it is the one
// that finishes.

enum class FirstRun { Finished, KilledAfterMoves, FinishedWithoutFlash };

struct AfterMovesCase {
	const char *name;
	FirstRun first;
	std::vector<std::string> args; // of the second run
	const char *faults;
	const char *killAfter; // the second run is killed after this record
	int status;
};

void PrintTo(const AfterMovesCase &c, std::ostream *os)
{
	*os << c.name;
}

class RunAfterMoves : public testing::TestWithParam<AfterMovesCase> {};

TEST_P(RunAfterMoves, VolumeKeepsTheUpgradeFiles)
{
	const AfterMovesCase &c = GetParam();
	SetUpAppliance();
	const std::string tgz = MovedArchivePatch(kPatchDir, "8100", "new indexdb");
	const std::string noFlash = std::string(kPatchDir) + "/noflashupdate";
	if (c.first == FirstRun::FinishedWithoutFlash) {
		// A patch that leaves the flash as it is; the next run writes it.
		WriteText(noFlash, "");
		ASSERT_EQ(RunUpdater("/", kProgram, {}), 0);
		fs::remove(noFlash);
	} else if (c.first == FirstRun::Finished) {
		ASSERT_EQ(RunUpdater("/", kProgram, {}), 0);
	} else {
		ASSERT_TRUE(RunKilledAfter("C:100", {})) << "the run never wrote C:100";
	}
	// A finished run's set is in place; a stopped run's waits in its staging directory.
	const std::string set = c.first == FirstRun::KilledAfterMoves ? Staging() : kVolume;
	ASSERT_TRUE(ReadText(set + "/QuorUpgrade.tar.gz") == tgz) << "the archive was not moved";

	fakemtd::ClearJournal();
	fs::remove(UPDT_SZF_PROGRESS);
	fakemtd::SetFaults(c.faults);
	if (c.killAfter) {
		EXPECT_TRUE(RunKilledAfter(c.killAfter, c.args)) << "the run never wrote " << c.killAfter;
	} else {
		EXPECT_EQ(RunUpdater("/", kProgram, c.args), c.status);
	}
	fakemtd::SetFaults("");

	// Beside the new flash (or the flash the first run kept), the new system's
	// files for the next start.
	if (c.first != FirstRun::FinishedWithoutFlash) {
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd1").substr(0, 300000) == harness::PseudoBytes(300000, 11));
	}
	EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar.gz") == tgz) << "QuorUpgrade.tar.gz";
	EXPECT_EQ(ReadText("/volume1/QuorUpgradePackages/base.qpkg"), "package");
	EXPECT_EQ(ReadText("/volume1/QuorUpgradeIndexdb.txz"), "new indexdb");
	EXPECT_TRUE(QLIBCCksumCheckDir(kVolume) == 0) << ReadText("/volume1/checksum.quor");
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, RunAfterMoves,
	testing::Values(AfterMovesCase{"FinishedThenKilledAfterA10", FirstRun::Finished, {}, "", "A:10", 0},
			AfterMovesCase{"FinishedThenBackupReadFails", FirstRun::Finished, {}, "read /dev/mtd1 * EIO",
				       nullptr, 15},
			AfterMovesCase{"FinishedThenGroup", FirstRun::Finished, {"-g"}, "", nullptr, 0},
			AfterMovesCase{"KilledAfterMovesThenGroup", FirstRun::KilledAfterMoves, {"-g"}, "", nullptr, 0},
			AfterMovesCase{"FinishedWithoutFlashThenFlashFails", FirstRun::FinishedWithoutFlash, {},
				       "write /dev/mtd1 1 EIO; write /dev/mtd1 2 EIO; write /dev/mtd1 3 EIO", nullptr, 20}),
	[](const testing::TestParamInfo<AfterMovesCase> &info) { return std::string(info.param.name); });

// Patch 8100 in the patch directory and 8200 in other, both with an archive
// that is moved; the first run of 8100 is killed after its moves. *tgz: the
// archive moved to the volume.
void StopAfterMovesBesideOtherPatch(const std::string &other, std::string *tgz)
{
	SetUpAppliance();
	fs::copy(kPatchDir, other, fs::copy_options::recursive);
	*tgz = MovedArchivePatch(kPatchDir, "8100", "indexdb of 8100");
	MovedArchivePatch(other, "8200", "indexdb of 8200");
	WriteText(other + "/hda1.tgz", ReadText(other + "/hda1.tgz") + "8200");
	WriteText(other + "/packages/base.qpkg", "package of 8200");
	ASSERT_TRUE(RunKilledAfter("C:100", {})) << "the run never wrote C:100";
	ASSERT_TRUE(ReadText(Staging() + "/QuorUpgrade.tar.gz") == *tgz) << "the archive was not moved";
}

// What the stopped run of 8100 put in its staging directory is still there,
// and no set stands under the final names.
void ExpectStoppedRunsFiles(const std::string &tgz)
{
	const std::string staging = Staging();
	ASSERT_NE(staging, "");
	EXPECT_TRUE(ReadText(staging + "/QuorUpgrade.tar.gz") == tgz) << "QuorUpgrade.tar.gz";
	EXPECT_EQ(ReadText(staging + "/QuorUpgradePackages/base.qpkg"), "package");
	EXPECT_EQ(ReadText(staging + "/QuorUpgradeIndexdb.txz"), "indexdb of 8100");
	for (const char *name : {"QuorUpgrade.tar.gz", "QuorUpgradePackages", "QuorUpgradeIndexdb.txz"})
		EXPECT_FALSE(fs::exists(std::string(kVolume) + "/" + name)) << name;
}

// A run of one patch stopped after its moves, then a run of another patch
// directory: the stopped run's change stands (its flash set, its moved files,
// which are that patch's only copy). The other run is refused before it
// writes anything, naming the directory to run again; that run then finishes.
// earlierRecord: the record is as an updater that listed nothing wrote it
// (a unit upgraded in the middle of a change); what the change made is then
// found by looking.
void RefusedWhileAStoppedRunsChangeStands(bool earlierRecord)
{
	const std::string other = "/volume1/upd2";
	std::string tgz;
	ASSERT_NO_FATAL_FAILURE(StopAfterMovesBesideOtherPatch(other, &tgz));
	if (earlierRecord) {
		const std::string record = "/etc/quorupdate/change";
		std::string kept;
		for (const std::string &line : harness::SplitLines(ReadText(record)))
			if (line.rfind("lists=", 0) != 0 && line.rfind("state=", 0) != 0)
				kept += line + "\n";
		ASSERT_NE(kept, ReadText(record)) << "the record lists nothing";
		WriteText(record, kept);
	}
	const std::string flash = fakemtd::Contents("/dev/mtd1");

	for (const char *faults : {kZImageWritesFail, ""}) {
		SCOPED_TRACE(*faults ? "failing" : "not failing");
		fakemtd::ClearJournal();
		fakemtd::SetFaults(faults);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(RunUpdater("/", other + "/updater", {}), 15);
		fakemtd::SetFaults("");

		EXPECT_TRUE(log.Has("a change of " + std::string(kPatchDir) + " is in progress: run the updater of " +
				    kPatchDir + " again to finish it, nothing is changed"));
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == flash) << "the flash was written";
		ExpectStoppedRunsFiles(tgz);
		EXPECT_EQ(ReadText(other + "/indexdb.txz"), "indexdb of 8200");
		EXPECT_EQ(ReadText(other + "/packages/base.qpkg"), "package of 8200");
		EXPECT_FALSE(fs::exists(other + "/b@ckup")) << "the other directory backed up the flash";
	}
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 0);
	EXPECT_EQ(ReadText("/volume1/QuorUpgradeIndexdb.txz"), "indexdb of 8100");
	// Finished: the other patch directory's run goes ahead now.
	EXPECT_NE(RunUpdater("/", other + "/updater", {}), 15);
}

TEST(FullRun, OtherPatchDirectoryIsRefusedWhileAStoppedRunsChangeStands)
{
	RefusedWhileAStoppedRunsChangeStands(false);
}

TEST(FullRun, OtherPatchDirectoryIsRefusedWhileAChangeAnEarlierUpdaterRecordedStands)
{
	RefusedWhileAStoppedRunsChangeStands(true);
}

// A run of one patch stopped after its moves, then the unit started the system
// that run wrote: its change is stale. A run of another patch directory sets
// it aside before it writes anything and goes through, archive step included.
TEST(FullRun, OtherPatchDirectoryAfterARestartIntoAStoppedRunsSystem)
{
	const std::string other = "/volume1/upd2";
	std::string tgz;
	ASSERT_NO_FATAL_FAILURE(StopAfterMovesBesideOtherPatch(other, &tgz));
	Pairs version = kSystemVersion;
	version["minorversion"] = "3";
	version["productversion"] = "6.3";
	version["buildnumber"] = "8100";
	WriteKeys("/etc.defaults/VERSION", version);

	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", other + "/updater", {}), 0);

	EXPECT_TRUE(log.HasPrefix("the change of " + std::string(kPatchDir) + " is stale"));
	EXPECT_FALSE(log.HasPrefix("/volume1 holds the files an unfinished run of"));
	EXPECT_EQ(ReadText("/volume1/QuorUpgradeIndexdb.txz"), "indexdb of 8200");
	// What the stale change had moved, that patch's only copies, is back in
	// its directory; no staging directory is left that no record names.
	EXPECT_TRUE(ReadText(std::string(kPatchDir) + "/hda1.tgz") == tgz);
	EXPECT_EQ(ReadText(std::string(kPatchDir) + "/packages/base.qpkg"), "package");
	EXPECT_EQ(ReadText(std::string(kPatchDir) + "/indexdb.txz"), "indexdb of 8100");
	EXPECT_EQ(Staging(), "");
	// The stopped run's own patch directory is refused as the same build, and
	// nothing blocks it for good.
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 10);
}

// The records on volume that name the staging directory staging.
std::vector<std::string> RecordsNaming(const std::string &staging, const std::string &volume = kVolume)
{
	std::vector<std::string> records;
	const std::string line = "staging=" + fs::path(staging).filename().string();
	for (const auto &e : fs::directory_iterator(volume)) {
		const std::string name = e.path().filename().string();
		if (name.rfind("QuorUpgradeMoved", 0) != 0 || name.substr(name.size() - 4) == ".new")
			continue;
		const std::vector<std::string> lines = harness::SplitLines(ReadText(e.path().string()));
		if (std::find(lines.begin(), lines.end(), line) != lines.end())
			records.push_back(name);
	}
	return records;
}

// A run of 8100 stopped after its moves, then a newer patch put into its
// directory. Run there (the same chain), or, once the unit started the
// stopped run's system, from another directory (the stale chain's files find
// their directory holding another patch): the files 8100 moved, its only
// copy, stay in their staging directory named by a record of their own, and
// never go into the directory that holds the newer patch.
class NewerPatchInAStoppedRunsDirectory : public testing::TestWithParam<bool> {};

TEST_P(NewerPatchInAStoppedRunsDirectory, KeepsItsMovedFilesNamed)
{
	const bool restarted = GetParam();
	const std::string other = "/volume1/upd2";
	std::string tgz;
	ASSERT_NO_FATAL_FAILURE(StopAfterMovesBesideOtherPatch(other, &tgz));
	const std::string staging = Staging();
	std::string dir = kPatchDir;
	if (restarted) {
		Pairs version = kSystemVersion;
		version["minorversion"] = "3";
		version["productversion"] = "6.3";
		version["buildnumber"] = "8100";
		WriteKeys("/etc.defaults/VERSION", version);
		// Without an indexdb.txz: the stopped run's would take its place.
		ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(kPatchDir, true, "8300"));
		fs::remove(std::string(kPatchDir) + "/indexdb.txz");
		dir = other;
	} else {
		ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(kPatchDir, true, "8200"));
	}
	const std::string newer = ReadText(dir + "/hda1.tgz");

	fakemtd::ClearJournal();
	fs::remove(UPDT_SZF_PROGRESS);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", dir + "/updater", {}), 0);

	EXPECT_TRUE(log.HasPrefix("the files a stopped run of " + std::string(kPatchDir) + " moved stay in " +
				  staging + ", named by /volume1/QuorUpgradeMoved."));
	EXPECT_EQ(RecordsNaming(staging).size(), 1u) << staging << " is named by no record";
	EXPECT_TRUE(ReadText(staging + "/QuorUpgrade.tar.gz") == tgz) << "QuorUpgrade.tar.gz";
	EXPECT_EQ(ReadText(staging + "/QuorUpgradePackages/base.qpkg"), "package");
	EXPECT_EQ(ReadText(staging + "/QuorUpgradeIndexdb.txz"), "indexdb of 8100");
	if (restarted) {
		EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/indexdb.txz")) << "8100's went in with 8300";
		EXPECT_EQ(ReadText(std::string(kPatchDir) + "/packages/base.qpkg"), "package of 8300");
	}
	// The newer set, whole.
	const std::string vol = kVolume;
	EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == newer) << "QuorUpgrade.tar.gz";
	EXPECT_EQ(Tree(vol + "/QuorUpgradePackages"),
		  (std::map<std::string, std::string>{{vol + "/QuorUpgradePackages/base.qpkg", "package of 8200"}}));
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb of 8200");
	EXPECT_EQ(QLIBCCksumCheckDir(kVolume), 0) << ReadText("/volume1/checksum.quor");
}

INSTANTIATE_TEST_SUITE_P(FullRun, NewerPatchInAStoppedRunsDirectory, testing::Bool(),
			 [](const testing::TestParamInfo<bool> &info) {
				 return std::string(info.param ? "RestartedThenOtherDirectory" : "SameDirectory");
			 });

// ---------------------------------------------------------------------------
// The change belongs to the unit; its patch directory is found by the token in
// its chain file, not by its path. Renamed, or moved to another volume, after
// a run stopped, the directory's next run goes on with the change: its flash
// set and its moved files are its own. A copy beside the original is refused
// while the change stands.

enum class PatchDirMove { Renamed, OtherVolume, CopyBeside };

struct PatchDirMoveCase {
	const char *name;
	const char *killAt;    // a journal line's start; null: killed after C:100
	PatchDirMove move;
	const char *faults;    // of the next run of the change's directory
	int status;            // of that run
};

void PrintTo(const PatchDirMoveCase &c, std::ostream *os)
{
	*os << c.name;
}

class PatchDirMovedAcrossVolumes : public testing::TestWithParam<PatchDirMoveCase> {};

TEST_P(PatchDirMovedAcrossVolumes, TheChangeGoesOnFromWhereItWent)
{
	const PatchDirMoveCase &c = GetParam();
	SetUpAppliance();
	WriteText(std::string(kPatchDir) + "/indexdb.txz", "new indexdb");
	const std::string other = "/volume1/upd2";
	fs::copy(kPatchDir, other, fs::copy_options::recursive);
	const Installed before = Snapshot();
	const std::string zImage = ReadText(std::string(kPatchDir) + "/zImage");
	if (c.killAt) {
		ASSERT_TRUE(RunKilledAtCall(c.killAt)) << "the run never made " << c.killAt;
	} else {
		ASSERT_TRUE(RunKilledAfter("C:100")) << "the run never wrote C:100";
	}

	std::string dir = kPatchDir;
	switch (c.move) {
	case PatchDirMove::Renamed:
		dir = "/volume1/upd@te.old";
		fs::rename(kPatchDir, dir);
		break;
	case PatchDirMove::OtherVolume:
		dir = "/volume2/upd@te";
		fs::copy(kPatchDir, dir, fs::copy_options::recursive);
		fs::remove_all(kPatchDir);
		break;
	case PatchDirMove::CopyBeside:
		fs::copy(kPatchDir, "/volume1/upd@te.copy", fs::copy_options::recursive);
		break;
	}
	const std::string stopped = fakemtd::Contents("/dev/mtd1");

	if (c.move == PatchDirMove::CopyBeside) {
		const std::string refused = "/volume1/upd@te.copy";
		fakemtd::SetFaults(kZImageWritesFail);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(RunUpdater("/", refused + "/updater", {}), 15);
		fakemtd::SetFaults("");
		EXPECT_TRUE(log.HasPrefix("a change of " + std::string(kPatchDir) + " is in progress"));
		EXPECT_FALSE(log.HasPrefix("the change of " + std::string(kPatchDir) + " is stale"));
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == stopped) << "the refused run wrote the flash";
		// Its room goes back to the volume: with a third copy of a sanitized
		// program the archive would no longer be unpacked there.
		fs::remove_all(refused);
	}

	fakemtd::ClearJournal();
	fakemtd::SetFaults(c.faults);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", dir + "/updater", {}), c.status);
	fakemtd::SetFaults("");
	EXPECT_FALSE(log.Has("backup set [" + dir + "/b@ckup] of a finished run removed"));
	if (c.status != 0) {
		// Rolled back to the flash the change started from, and able to finish.
		for (size_t k = 0; k < std::size(kParts); ++k)
			EXPECT_TRUE(fakemtd::Contents(kParts[k].device) == before.flash[k])
				<< kParts[k].device << " is not the installed system's";
		fakemtd::ClearJournal();
		EXPECT_EQ(RunUpdater("/", dir + "/updater", {}), 0);
	}
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == zImage + std::string(0x100000 - zImage.size(), '\xff'))
		<< "zImage is not the patch's";
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == before.flash[0]);
	// The whole set, the files the stopped run moved included.
	EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
	EXPECT_EQ(ReadText("/volume1/QuorUpgradePackages/base.qpkg"), "package");
	EXPECT_EQ(ReadText("/volume1/QuorUpgradeIndexdb.txz"), "new indexdb");
	EXPECT_EQ(Staging(), "");
	// Ended: the other directory's run goes ahead now.
	EXPECT_NE(RunUpdater("/", other + "/updater", {"-g"}), 15);
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, PatchDirMovedAcrossVolumes,
	testing::Values(
		PatchDirMoveCase{"RenamedInTheFlashWriteThenFails", "erase\t/dev/mtd1\t", PatchDirMove::Renamed,
				 kZImageWritesFail, 20},
		PatchDirMoveCase{"MovedInTheFlashWriteThenFails", "erase\t/dev/mtd1\t", PatchDirMove::OtherVolume,
				 kZImageWritesFail, 20},
		PatchDirMoveCase{"RenamedInTheFlashWrite", "erase\t/dev/mtd1\t", PatchDirMove::Renamed, "", 0},
		PatchDirMoveCase{"CopiedInTheFlashWriteCopyRefused", "erase\t/dev/mtd1\t", PatchDirMove::CopyBeside,
				 "", 0},
		PatchDirMoveCase{"RenamedAfterTheMoves", nullptr, PatchDirMove::Renamed, "", 0},
		PatchDirMoveCase{"MovedAfterTheMovesThenFails", nullptr, PatchDirMove::OtherVolume, kZImageWritesFail,
				 20}),
	[](const testing::TestParamInfo<PatchDirMoveCase> &info) { return std::string(info.param.name); });

// A failing run that put the old flash back says so in the record: once its
// directory is removed, the record alone shows nothing of the change is left,
// and another directory's run goes ahead.
TEST(FullRun, PatchDirectoryRemovedAfterItsChange)
{
	SetUpAppliance();
	fs::remove_all("/etc/quorupdate");
	const std::string other = "/volume1/upd2";
	fs::remove_all(other);
	fs::copy(kPatchDir, other, fs::copy_options::recursive);
	const Installed before = Snapshot();
	fakemtd::SetFaults(kZImageWritesFail);
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 20);
	fakemtd::SetFaults("");
	for (size_t k = 0; k < std::size(kParts); ++k)
		EXPECT_TRUE(fakemtd::Contents(kParts[k].device) == before.flash[k]) << kParts[k].device;
	fs::remove_all(kPatchDir);

	harness::LogCapture log("/dev/log");
	EXPECT_EQ(RunUpdater("/", other + "/updater", {}), 0);
	EXPECT_TRUE(
		log.Has("the change of " + std::string(kPatchDir) + " is stale (nothing it made is left): it is set aside"));
}

// Stopped in its flash write, a change keeps its only copy of the old flash in
// its directory. Once no directory holds the change at its recorded path
// (removed, renamed, moved), the next run of another directory takes it over:
// the partitions the lost copy answered for count as half written, and that
// run writes them keeping no copy (a copy now would be of half-written flash),
// or, lacking an image of one, is refused with nothing changed. Only its
// success ends the change.
enum class Gone { Removed, Renamed, OtherVolume };

struct TakeOverCase {
	const char *name;
	const char *killAt; // the first run's kill, a journal line's start
	Gone gone;
	bool withoutRdBin; // the other directory's patch lacks rd.gz's image
	const char *faults; // of the other directory's first run
	int status;	    // of that run
};

void PrintTo(const TakeOverCase &c, std::ostream *os)
{
	*os << c.name;
}

class ChangeTakenOver : public testing::TestWithParam<TakeOverCase> {};

TEST_P(ChangeTakenOver, ByTheNextRunOfAnotherDirectory)
{
	const TakeOverCase &c = GetParam();
	SetUpAppliance();
	fs::remove_all("/etc/quorupdate");
	const std::string other = "/volume1/upd2";
	fs::remove_all(other);
	fs::copy(kPatchDir, other, fs::copy_options::recursive);
	const std::string rdBin = ReadText(other + "/rd.bin");
	if (c.withoutRdBin)
		fs::remove(other + "/rd.bin");
	const std::string zImage = ReadText(std::string(kPatchDir) + "/zImage");
	ASSERT_TRUE(RunKilledAtCall(c.killAt)) << "the run never made " << c.killAt;
	switch (c.gone) {
	case Gone::Removed:
		fs::remove_all(kPatchDir);
		break;
	case Gone::Renamed:
		fs::rename(kPatchDir, "/volume1/upd@te.old");
		break;
	case Gone::OtherVolume:
		fs::copy(kPatchDir, "/volume2/upd@te", fs::copy_options::recursive);
		fs::remove_all(kPatchDir);
		break;
	}
	const std::string stopped = fakemtd::Contents("/dev/mtd1");
	const std::string change = ReadText("/etc/quorupdate/change");

	fakemtd::ClearJournal();
	fakemtd::SetFaults(c.faults);
	{
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(RunUpdater("/", other + "/updater", {}), c.status);
		fakemtd::SetFaults("");
		EXPECT_FALSE(log.HasPrefix("the change of " + std::string(kPatchDir) + " is stale"));
		// The half-written flash is never saved, nor put back, as the old one.
		EXPECT_FALSE(fs::exists(other + "/b@ckup/mtd_zImage")) << "the half-written flash was saved";
		EXPECT_FALSE(log.HasPrefix("UPDTRollBack")) << "a roll-back ran";
		if (c.withoutRdBin) {
			EXPECT_TRUE(log.HasPrefix("[rd.gz] /dev/mtd2 may have been left half written by a run of " +
						  std::string(kPatchDir)));
			EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == stopped) << "the refused run wrote the flash";
			EXPECT_EQ(ReadText("/etc/quorupdate/change"), change) << "the refused run changed the record";
			WriteText(other + "/rd.bin", rdBin);
		} else {
			EXPECT_TRUE(log.HasPrefix("the change of " + std::string(kPatchDir) + " is taken over by " + other));
		}
	}
	if (c.status != 0) {
		fakemtd::ClearJournal();
		EXPECT_EQ(RunUpdater("/", other + "/updater", {}), 0);
	}
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == zImage + std::string(0x100000 - zImage.size(), '\xff'))
		<< "zImage is not the patch's";
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2").substr(0, rdBin.size()) == rdBin) << "rd.gz is not the patch's";
	EXPECT_FALSE(fs::exists("/etc/quorupdate/change")) << "the change did not end";
	EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, ChangeTakenOver,
	testing::Values(TakeOverCase{"Removed", "erase\t/dev/mtd1\t", Gone::Removed, false, "", 0},
			TakeOverCase{"RemovedThenFails", "erase\t/dev/mtd1\t", Gone::Removed, false, kZImageWritesFail, 20},
			// zImage whole, rd.gz cut: only rd.gz is wanted of the patch.
			TakeOverCase{"RemovedWithoutRdBin", "erase\t/dev/mtd2\t", Gone::Removed, true, "", 15},
			TakeOverCase{"Renamed", "erase\t/dev/mtd1\t", Gone::Renamed, false, "", 0},
			TakeOverCase{"MovedToAnotherVolume", "erase\t/dev/mtd1\t", Gone::OtherVolume, false, "", 0}),
	[](const testing::TestParamInfo<TakeOverCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace fullrun
