// The volume's upgrade set, what the next start installs: put in place whole
// by a finished run only, kept whole through failed, killed and cut runs.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "child.h"
#include "fakemtd_client.h"
#include "full_run_fixture.h"
#include "full_run_sweep_model.h"
#include "log_capture.h"
#include "plant.h"
#include "sandbox.h"
#include "updater.h"

namespace fullrun {
namespace {

// ---------------------------------------------------------------------------
// The volume's upgrade set, what the next start installs, is whole at every
// moment: a run builds its own aside and puts it in place of the finished
// run's only once it has finished itself. A run that fails leaves the finished
// run's set as it was; a newer patch's set replaces the older one whole.

enum class Second {
	SameFails,	// the same patch again, its archive step failing
	NewerHereFails, // a newer patch put into the same directory, its archive step failing
	OtherDirFails,	// a newer patch in another directory, its archive step failing
	NewerHere,	// a newer patch put into the same directory
	OtherDir,	// a newer patch in another directory
};

struct SetCase {
	const char *name;
	bool moved; // the archives are moved to the volume, not unpacked
	Second second;
};

void PrintTo(const SetCase &c, std::ostream *os)
{
	*os << c.name;
}

class UpgradeSet : public testing::TestWithParam<SetCase> {};

TEST_P(UpgradeSet, OnlyAFinishedRunReplacesIt)
{
	const SetCase &c = GetParam();
	SetUpAppliance();
	WriteText(std::string(kPatchDir) + "/packages/old.qpkg", "only in 8100");
	if (c.moved)
		MovedArchivePatch(kPatchDir, "8100", "indexdb of 8100");
	else
		WriteText(std::string(kPatchDir) + "/indexdb.txz", "indexdb of 8100");
	ASSERT_EQ(RunUpdater("/", kProgram, {}), 0);
	const auto finished = SetOn();
	ASSERT_EQ(finished.count(std::string(kVolume) + "/QuorUpgradePackages/old.qpkg"), 1u);
	ASSERT_EQ(finished.count(std::string(kVolume) + (c.moved ? "/QuorUpgrade.tar.gz" : "/QuorUpgrade.tar")), 1u);
	ASSERT_EQ(QLIBCCksumCheckDir(kVolume), 0);

	const bool otherDir = c.second == Second::OtherDirFails || c.second == Second::OtherDir;
	const bool fails = c.second == Second::SameFails || c.second == Second::NewerHereFails ||
			   c.second == Second::OtherDirFails;
	const std::string dir = otherDir ? "/volume1/upd2" : kPatchDir;
	if (c.second != Second::SameFails) {
		ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(dir, c.moved));
	}
	std::map<std::string, std::string> patch;
	for (const char *name : {"hda1.tgz", "indexdb.txz", "packages/base.qpkg"})
		if (fs::exists(dir + "/" + name))
			patch[name] = ReadText(dir + "/" + name);
	if (fails)
		WriteText("/run/cksum.fail.archive", "");
	fakemtd::ClearJournal();
	fs::remove(UPDT_SZF_PROGRESS);
	harness::LogCapture log("/dev/log");

	const int status = RunUpdater("/", dir + "/updater", {});
	fs::remove("/run/cksum.fail.archive");

	const auto now = SetOn();
	EXPECT_EQ(QLIBCCksumCheckDir(kVolume), 0) << ReadText("/volume1/checksum.quor");
	if (fails) {
		EXPECT_EQ(status, 26);
		EXPECT_TRUE(log.Has("Fail to move/extract hda1 and packages!!"));
		// The flash as the finished run left it, and beside it its set.
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd1").substr(0, 300000) == harness::PseudoBytes(300000, 11));
		EXPECT_TRUE(now == finished) << SetDifferences(finished, now);
		// The failed run's patch is as it came.
		for (const auto &[name, content] : patch)
			EXPECT_TRUE(ReadText(dir + "/" + name) == content) << dir << "/" << name;
	} else {
		EXPECT_EQ(status, 0);
		// The newer set, whole: nothing of the older one beside it.
		const std::string vol = kVolume;
		EXPECT_EQ(Tree(vol + "/QuorUpgradePackages"),
			  (std::map<std::string, std::string>{{vol + "/QuorUpgradePackages/base.qpkg", "package of 8200"}}));
		EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb of 8200");
		if (c.moved) {
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == patch.at("hda1.tgz"));
			EXPECT_FALSE(fs::exists(vol + "/QuorUpgrade.tar"));
		} else {
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
			EXPECT_FALSE(fs::exists(vol + "/QuorUpgrade.tar.gz"));
		}
	}
}

INSTANTIATE_TEST_SUITE_P(FullRun, UpgradeSet,
			 testing::Values(SetCase{"MovedThenOtherDirFails", true, Second::OtherDirFails},
					 SetCase{"MovedThenNewerHereFails", true, Second::NewerHereFails},
					 SetCase{"UnpackedThenSameFails", false, Second::SameFails},
					 SetCase{"UnpackedThenNewerHere", false, Second::NewerHere},
					 SetCase{"MovedThenOtherDir", true, Second::OtherDir}),
			 [](const testing::TestParamInfo<SetCase> &info) { return std::string(info.param.name); });

// A finished run of the patch took its files into the volume's set; a newer
// patch's finished run from another directory replaced that set since. The
// same command again finds the patch directory without those files: it is
// refused before it writes anything, naming what is missing, and the newer
// system (flash, boot images, set) stays as it is. Once the patch is copied
// into its directory again, the command installs it whole.
struct ReplacedSetCase {
	const char *name;
	bool moved;			// the archive is moved to the volume, not unpacked
	std::vector<std::string> again; // the first patch's command the second time
	std::vector<std::string> missing; // the files the refusal names
};

void PrintTo(const ReplacedSetCase &c, std::ostream *os)
{
	*os << c.name;
}

class EmmcUpgradeSetReplaced : public testing::TestWithParam<ReplacedSetCase> {};

TEST_P(EmmcUpgradeSetReplaced, EarlierPatchRunAgainIsRefused)
{
	const ReplacedSetCase &c = GetParam();
	HARNESS_NEED_DEVICE(kEmmcDevice);
	SetUpEmmcAppliance();
	const std::string dir = kPatchDir;
	const std::vector<std::string> first = c.moved ? std::vector<std::string>{} : std::vector<std::string>{"-x"};
	if (c.moved) {
		Pairs version = kPatchVersion;
		version["extractsize"] = kTooLargeToUnpack;
		WriteKeys(dir + "/VERSION", version);
	}
	const auto patch = Tree(dir);
	ASSERT_EQ(RunUpdater("/", kProgram, first), 0);
	for (const std::string &name : c.missing)
		ASSERT_FALSE(fs::exists(dir + "/" + name)) << name << " was not moved";

	const std::string other = "/volume1/upd2";
	ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(other, c.moved));
	WriteText(other + "/quorhdpack_img.txz", "quorhdpack_img of 8200" + std::string(3000, 'q'));
	std::string manifest;
	for (const char *name : {"quorhdpack_img.txz", "indexdb.txz", "hda1.tgz"})
		manifest += boottest::ManifestLine(other, name) + "\n";
	WriteText(other + "/checksum.quor", manifest);
	ASSERT_EQ(RunUpdater("/", other + "/updater", first), 0);
	ASSERT_EQ(ReadText("/volume1/QuorUpgradeIndexdb.txz"), "indexdb of 8200");
	Installed newer = Snapshot();
	const auto boot = BootPartition(kEmmcDevice);
	const auto set = SetOn();
	const auto left = Tree(dir);
	const auto volume2 = Tree("/volume2");

	fakemtd::ClearJournal();
	fs::remove(UPDT_SZF_PROGRESS);
	fs::remove(kUpdateLog);
	{
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(RunUpdater("/", kProgram, c.again), 7);
		for (const std::string &name : c.missing)
			EXPECT_TRUE(log.Has("the file [" + dir + "/" + name + "] is missing: a run of " + dir +
					    " moved it into an upgrade set on /volume1 that no longer holds it"))
				<< name;
		EXPECT_TRUE(log.Has("the patch in " + dir + " is not whole: copy the patch into " + dir +
				    " again, nothing is changed"));
		ExpectFailureMessage(log, 7);
	}
	const Installed now = Snapshot();
	for (size_t i = 0; i < std::size(kParts); ++i)
		EXPECT_TRUE(now.flash[i] == newer.flash[i]) << kParts[i].device << " changed";
	EXPECT_TRUE(BootPartition(kEmmcDevice) == boot) << "the boot images changed";
	EXPECT_TRUE(SetOn() == set) << SetDifferences(set, SetOn());
	EXPECT_TRUE(now.volume == newer.volume) << "the volume changed";
	EXPECT_TRUE(Tree("/volume2") == volume2) << "/volume2 changed";
	EXPECT_TRUE(Tree(dir) == left) << dir << " changed";
	EXPECT_FALSE(fs::exists("/etc/quorupdate/change")) << "a change was recorded";

	// The patch copied into its directory again: the command installs it whole.
	for (const auto &[path, content] : patch)
		if (path.back() != '/' && !fs::exists(path))
			WriteText(path, content);
	fakemtd::ClearJournal();
	EXPECT_EQ(RunUpdater("/", kProgram, c.again), 0);
	const std::string vol = c.again.size() > 1 ? c.again.back() : kVolume;
	EXPECT_EQ(ReadText(vol + "/QuorUpgradePackages/base.qpkg"), "package");
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), NewBootImage("indexdb.txz"));
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeQuorhdpackImg.txz"), NewBootImage("quorhdpack_img.txz"));
	EXPECT_EQ(BootPartition(kEmmcDevice)["indexdb.txz"], NewBootImage("indexdb.txz"));
	EXPECT_EQ(QLIBCCksumCheckDir(vol.c_str()), 0) << ReadText(vol + "/checksum.quor");
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, EmmcUpgradeSetReplaced,
	testing::Values(ReplacedSetCase{"Unpacked", false, {"-x"}, {"packages", "indexdb.txz", "quorhdpack_img.txz"}},
			ReplacedSetCase{"Moved", true, {}, {"hda1.tgz", "packages", "indexdb.txz", "quorhdpack_img.txz"}},
			// Run again for another volume: the set that took them was on /volume1.
			ReplacedSetCase{"UnpackedThenOtherVolumeAcrossVolumes",
					false,
					{"-x", "-v", "/volume2"},
					{"packages", "indexdb.txz", "quorhdpack_img.txz"}}),
	[](const testing::TestParamInfo<ReplacedSetCase> &info) { return std::string(info.param.name); });

// Runs the program from / with args in a process group of its own, which a
// helper may kill whole; its exit status, or 128 + the signal.
int RunInOwnGroup(const std::vector<std::string> &args)
{
	std::vector<char *> argv = harness::ExecArgv(kProgram, args);
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		setpgid(0, 0);
		if (chdir("/") != 0)
			_exit(126);
		execv(kProgram, argv.data());
		_exit(127);
	}
	int status = 0;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The packages tree copied to another volume is cut short halfway; the same
// command run again puts the whole tree there, or fails and keeps it whole in
// the patch directory.
TEST(FullRun, UpgradeSetCopyCutAcrossVolumes)
{
	SetUpAppliance();
	std::map<std::string, std::string> packages{{"base.qpkg", "package"}};
	for (int i = 0; i < 3000; ++i) {
		const std::string name = "p" + std::to_string(10000 + i) + ".qpkg";
		packages[name] = "package " + std::to_string(i);
		WriteText(std::string(kPatchDir) + "/packages/" + name, packages[name]);
	}
	WriteText("/run/cut.copy", "");
	ASSERT_EQ(RunInOwnGroup({"-x", "-v", "/volume2"}), 128 + SIGKILL);
	ASSERT_FALSE(fs::exists("/run/cut.copy")) << "the packages were never copied to /volume2";
	for (const char *name : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE})
		fs::remove(name);

	fakemtd::ClearJournal();
	const int status = RunInOwnGroup({"-x", "-v", "/volume2"});

	auto whole = [&](const std::string &dir) {
		std::map<std::string, std::string> there;
		for (const auto &[path, content] : Tree(dir))
			if (!content.empty() || path.back() != '/')
				there[path.substr(dir.size() + 1)] = content;
		return there == packages;
	};
	if (status == 0) {
		EXPECT_TRUE(whole("/volume2/QuorUpgradePackages"))
			<< Tree("/volume2/QuorUpgradePackages").size() << " entries on /volume2";
	} else {
		EXPECT_TRUE(whole(std::string(kPatchDir) + "/packages")) << "exited " << status;
	}
}

struct CopiedCase {
	const char *name;
	bool moved; // the archive is taken as it is, not unpacked
};

void PrintTo(const CopiedCase &c, std::ostream *os)
{
	*os << c.name;
}

class CopiedAcrossVolumes : public testing::TestWithParam<CopiedCase> {};

// The upgrade set on another volume than the patch directory is copied there;
// once a run has put it in place, what the set took leaves the patch directory,
// and so does the copy on its way out.
TEST_P(CopiedAcrossVolumes, LeaveThePatchDirectory)
{
	const CopiedCase &c = GetParam();
	SetUpAppliance();
	const std::string dir = kPatchDir;
	WriteText(dir + "/packages/sub/extra.qpkg", "extra package");
	const std::string tgz =
		c.moved ? MovedArchivePatch(dir, "8100", "indexdb of 8100") : ReadText(dir + "/hda1.tgz");
	if (!c.moved)
		WriteText(dir + "/indexdb.txz", "indexdb of 8100");
	const auto packages = Tree(dir + "/packages");
	harness::LogCapture log("/dev/log");

	ASSERT_EQ(RunUpdater("/", kProgram, {"-v", "/volume2"}), 0);

	std::vector<std::string> taken = {"packages", "indexdb.txz", "quorb@ckup.gone"};
	if (c.moved)
		taken.push_back("hda1.tgz");
	for (const auto &name : taken) {
		std::error_code ec;
		EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/" + name, ec))) << dir << "/" << name << " stays";
	}
	for (const char *name : {"VERSION", "zImage", "updater"})
		EXPECT_TRUE(fs::exists(dir + "/" + name)) << name;
	if (!c.moved) {
		EXPECT_TRUE(ReadText(dir + "/hda1.tgz") == tgz);
	}
	EXPECT_FALSE(log.Has("quorb@ckup.gone")) << "a removal failed";

	// The set on /volume2, whole, and nothing of it left half way there.
	const std::string vol = "/volume2";
	std::map<std::string, std::string> there;
	for (const auto &[path, content] : Tree(vol + "/QuorUpgradePackages"))
		there[dir + "/packages" + path.substr(vol.size() + strlen("/QuorUpgradePackages"))] = content;
	EXPECT_EQ(there, packages);
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb of 8100");
	if (c.moved)
		EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == tgz);
	else
		EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
	EXPECT_EQ(QLIBCCksumCheckDir(vol.c_str()), 0) << ReadText(vol + "/checksum.quor");
	EXPECT_EQ(Staging(vol), "");
}

INSTANTIATE_TEST_SUITE_P(FullRun, CopiedAcrossVolumes,
			 testing::Values(CopiedCase{"Unpacked", false}, CopiedCase{"Moved", true}),
			 [](const testing::TestParamInfo<CopiedCase> &info) { return std::string(info.param.name); });

// The directories beside path named ".<base of path>.*".
std::vector<std::string> AsidesOf(const std::string &path)
{
	const fs::path named(path);
	const std::string prefix = "." + named.filename().string() + ".";
	std::vector<std::string> found;
	std::error_code ec;
	for (const auto &e : fs::directory_iterator(named.parent_path(), ec))
		if (e.path().filename().string().rfind(prefix, 0) == 0)
			found.push_back(e.path().string());
	return found;
}

// A user's tree at a final name of the set, on a volume anyone may write to:
// /tmp, or a /volume1 open to all, where a user may also take a name a
// finished run's set held. Nothing proves it the set's (no set record names
// it, or it is not root's own), so the set that goes in keeps it whole in a
// directory only root can enter beside it, and the log says where; what a
// finished run recorded and root alone owns is still retired and removed.
TEST(FullRun, UsersTreeAtAFinalNameIsKept)
{
	const struct {
		const char *volume;
		const char *name;
		bool finishedFirst; // a run put its set there first: the user takes a name it held
	} cases[] = {
		{"/tmp", "QuorUpgradePackages", false},	  {"/tmp", "QuorUpgrade.tar", false},
		{"/tmp", "sas_fw_upgrade_tool", false},	  {"/volume1", "QuorUpgradePackages", false},
		{"/volume1", "QuorUpgradeIndexdb.txz", false}, {"/volume1", "QuorUpgradePackages", true},
		{"/volume1", "checksum.quor", true},
	};
	ASSERT_EQ(chmod("/tmp", 01777), 0);
	for (const auto &c : cases) {
		const std::string vol = c.volume, at = vol + "/" + c.name;
		SCOPED_TRACE(at + (c.finishedFirst ? " after a finished run" : ""));
		for (const char *v : {"/tmp", "/volume1"})
			for (const auto &e : fs::directory_iterator(v))
				if (e.path().filename().string().find("Quor") != std::string::npos ||
				    e.path().filename().string().find("checksum.quor") != std::string::npos ||
				    e.path().filename().string().find("sas_fw_upgrade_tool") != std::string::npos)
					fs::remove_all(e.path());
		ASSERT_EQ(chmod(kVolume, 0755), 0);
		SetUpAppliance();
		WriteText(std::string(kPatchDir) + "/indexdb.txz", "indexdb of 8100");
		if (c.finishedFirst) {
			ASSERT_EQ(RunUpdater("/", kProgram, {"-v", vol}), 0);
			ASSERT_NO_FATAL_FAILURE(SetUpAppliance());
			WriteText(std::string(kPatchDir) + "/indexdb.txz", "indexdb of 8100");
			fs::remove_all(at);
		}
		ASSERT_EQ(chmod(kVolume, 0777), 0);
		ASSERT_NO_FATAL_FAILURE(harness::PlantTree(at, 1000, 1001));
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(RunUpdater("/", kProgram, {"-v", vol}), 0);

		EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside(at, 1000, 1001));
		const auto asides = AsidesOf(at);
		if (asides.size() == 1) {
			EXPECT_TRUE(log.Has(at + " is not the upgrade set's, kept whole in " + asides[0]));
		}
		// The new set, whole, and no staging directory left.
		EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
		EXPECT_EQ(Tree(vol + "/QuorUpgradePackages"),
			  (std::map<std::string, std::string>{{vol + "/QuorUpgradePackages/base.qpkg", "package"}}));
		EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb of 8100");
		EXPECT_EQ(QLIBCCksumCheckDir(vol.c_str()), 0);
		EXPECT_EQ(Staging(vol), "");
		// What the finished run recorded and root owns went, kept nowhere.
		for (const char *name : kSetNames)
			if (name != std::string(c.name)) {
				EXPECT_TRUE(AsidesOf(vol + "/" + name).empty()) << name;
			}
	}
	ASSERT_EQ(chmod(kVolume, 0755), 0);
}

// The boot images a stopped run moved to the volume are read there: the boot
// partition here holds the old images again, as a failing run's put-back
// leaves it when it is cut short before its roll-back moved the files back.
TEST(FullRun, EmmcImagesMovedByAStoppedRunAreReadOnTheVolume)
{
	HARNESS_NEED_DEVICE(kEmmcDevice);
	SetUpEmmcAppliance();
	Pairs version = kPatchVersion;
	version["extractsize"] = kTooLargeToUnpack;
	WriteKeys(std::string(kPatchDir) + "/VERSION", version);
	const std::string tgz = ReadText(std::string(kPatchDir) + "/hda1.tgz");
	ASSERT_TRUE(RunKilledAfter("C:100", {})) << "the run never wrote C:100";
	ASSERT_TRUE(ReadText(Staging() + "/QuorUpgrade.tar.gz") == tgz) << "the archive was not moved";
	ASSERT_FALSE(fs::exists(std::string(kPatchDir) + "/indexdb.txz"));
	umount2(boottest::kBootMnt, MNT_DETACH);
	SetBootPartition(kOldBootImages, kEmmcDevice);

	fakemtd::ClearJournal();
	fs::remove(UPDT_SZF_PROGRESS);
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 0);

	auto now = BootPartition(kEmmcDevice);
	EXPECT_TRUE(now["hda1.tgz"] == tgz) << "hda1.tgz";
	EXPECT_TRUE(now["indexdb.txz"] == NewBootImage("indexdb.txz")) << now["indexdb.txz"];
	EXPECT_TRUE(now["quorhdpack_img.txz"] == NewBootImage("quorhdpack_img.txz")) << now["quorhdpack_img.txz"];
	EXPECT_EQ(harness::SplitLines(now["checksum.quor"]).size(), 3u) << now["checksum.quor"];
	EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar.gz") == tgz) << "QuorUpgrade.tar.gz";
	EXPECT_EQ(ReadText("/volume1/QuorUpgradeIndexdb.txz"), NewBootImage("indexdb.txz"));
}

} // namespace

namespace sweep {
namespace {

// ---------------------------------------------------------------------------
// On the sweep's system (full_run_sweep_model.h): a newer patch's run cut or
// failing in the swap that puts its set in place of a finished run's.

// A finished run's set, then a newer patch's run killed at each rename of the
// swap that puts its set in place of the older one: under the final names a
// start finds one set's files only, an archive only beside its whole set, and
// the same command run again puts the newer set in place whole. A user who
// takes the final names a cut while the newer set comes in left free (the
// volume open to all) finds each tree of theirs kept whole aside, never
// removed.
TEST(FullRun, UpgradeSetSwapCutAtEachRename)
{
	const std::string vol = kVolume;
	auto expectNewer = [&vol](const std::string &newerTar) {
		EXPECT_EQ(Tree(vol + "/QuorUpgradePackages"),
			  (std::map<std::string, std::string>{{vol + "/QuorUpgradePackages/base.qpkg", "package of 8200"}}));
		EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb of 8200");
		EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar") == newerTar);
		EXPECT_EQ(QLIBCCksumCheckDir(kVolume), 0);
		EXPECT_EQ(Staging(), "");
	};
	for (int nth = 1;; ++nth) {
		SCOPED_TRACE("killed at rename " + std::to_string(nth));
		for (const auto &e : fs::directory_iterator(kVolume))
			fs::remove_all(e.path());
		SetUpAppliance();
		WriteText(std::string(kPatchDir) + "/packages/old.qpkg", "only in 8100");
		WriteText(std::string(kPatchDir) + "/indexdb.txz", "indexdb of 8100");
		ASSERT_EQ(RunUpdater("/", kProgram, {}), 0);
		const auto older = SetOn();
		ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(kPatchDir, false));
		const std::string newerTar = ReadText("/tmp/expected.tar");

		long calls = 0;
		const int status = RunKilledAtChange(0, {}, calls, nullptr, nullptr, "renameat2", nth);
		for (const char *name : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE})
			fs::remove(name);
		if (status != 128 + SIGKILL) {
			// Past its last rename: the run ended on its own (with the
			// sanitizers' leak check, which cannot work traced, failing).
			EXPECT_GT(nth, 4) << "the swap made fewer renames than the older set has names";
			expectNewer(newerTar);
			break;
		}
		const auto cut = SetOn();
		bool ofOlder = false, ofNewer = false;
		for (const auto &[path, content] : cut) {
			if (path.back() == '/')
				continue;
			const bool same = older.count(path) && older.at(path) == content;
			ofOlder = ofOlder || same;
			ofNewer = ofNewer || !same;
		}
		EXPECT_FALSE(ofOlder && ofNewer) << "two sets under the final names: " << SetDifferences(older, cut);
		if (cut.count(vol + "/QuorUpgrade.tar")) {
			EXPECT_TRUE(cut == older || (ReadText(vol + "/QuorUpgrade.tar") == newerTar &&
						     ReadText(vol + "/QuorUpgradePackages/base.qpkg") == "package of 8200" &&
						     QLIBCCksumCheckDir(kVolume) == 0))
				<< "an archive without its whole set: " << SetDifferences(older, cut);
		}

		// Cut while the newer set's names come in: the older set's are all
		// retired, and a name not yet filled is free.
		std::vector<std::string> taken;
		const bool installing = ReadText(vol + "/QuorUpgradeMoved").find("\nstate=install\n") != std::string::npos;
		for (const char *name : kSetNames)
			if (installing && !fs::exists(fs::symlink_status(vol + "/" + name)) &&
			    (older.count(vol + "/" + name) || older.count(vol + "/" + name + "/"))) {
				ASSERT_NO_FATAL_FAILURE(harness::PlantTree(vol + "/" + name, 1000, 1001));
				taken.push_back(vol + "/" + name);
			}

		fakemtd::ClearJournal();
		EXPECT_EQ(RunUpdater("/", kProgram, {}), 0);
		expectNewer(newerTar);
		for (const auto &at : taken) {
			EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside(at, 1000, 1001)) << at;
		}
		if (testing::Test::HasFailure())
			break;
	}
}

// A finished run's set, then a newer patch's run killed inside the rm that
// removes the staging directory with the older set after the swap (before it
// removes anything, or once it has removed some of it): the next run, the
// same command or a group run, removes that directory, and the newer set
// stands whole.
struct RemovalCutCase {
	const char *name;
	int nth;			// the rm killed at its nth removal of the older set's entries
	std::vector<std::string> next; // the next run's arguments
};

void PrintTo(const RemovalCutCase &c, std::ostream *os)
{
	*os << c.name;
}

class UpgradeSetRemovalCut : public testing::TestWithParam<RemovalCutCase> {};

TEST_P(UpgradeSetRemovalCut, TheNextRunRemovesTheStagingDirectory)
{
	const RemovalCutCase &c = GetParam();
	const std::string vol = kVolume;
	for (const auto &e : fs::directory_iterator(kVolume))
		fs::remove_all(e.path());
	SetUpAppliance();
	WriteText(std::string(kPatchDir) + "/packages/old.qpkg", "only in 8100");
	WriteText(std::string(kPatchDir) + "/indexdb.txz", "indexdb of 8100");
	ASSERT_EQ(RunUpdater("/", kProgram, {}), 0);
	ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(kPatchDir, false));
	const std::string newerTar = ReadText("/tmp/expected.tar");

	// The names of the older set and of the directories that hold it.
	const std::set<std::string> older = {"QuorUpgrade.tar",	    "checksum.quor", "QuorUpgradePackages", "old.qpkg",
					     "QuorUpgradeIndexdb.txz", "base.qpkg",	 ".retired"};
	auto inOlder = [&older](const std::string &call) {
		return call.rfind("unlinkat ", 0) == 0 && older.count(call.substr(strlen("unlinkat ")));
	};
	long calls = 0;
	std::string at;
	ASSERT_EQ(RunKilledAtChildChange(0, {}, calls, &at, nullptr, inOlder, c.nth), 128 + SIGKILL);
	for (const char *name : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE})
		fs::remove(name);
	Restart();
	SCOPED_TRACE("killed at " + at);
	ASSERT_EQ(at.rfind("rm: ", 0), 0u);
	ASSERT_NE(Staging(), "") << "the cut rm removed the whole staging directory";
	const auto newer = SetOn();
	ASSERT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb of 8200");

	fakemtd::ClearJournal();
	EXPECT_EQ(RunUpdater("/", kProgram, c.next), 0);
	Restart();
	EXPECT_EQ(Staging(), "") << "a staging directory no record names stays";
	const auto now = SetOn();
	EXPECT_TRUE(now == newer) << "not the newer set: " << SetDifferences(newer, now);
	EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar") == newerTar);
	EXPECT_EQ(ReadText(vol + "/QuorUpgradePackages/base.qpkg"), "package of 8200");
	EXPECT_EQ(QLIBCCksumCheckDir(kVolume), 0);
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, UpgradeSetRemovalCut,
	testing::Values(RemovalCutCase{"BeforeItRemovesAnythingThenSame", 1, {}},
			RemovalCutCase{"AfterSomeEntriesThenSame", 3, {}},
			RemovalCutCase{"BeforeItRemovesAnythingThenGroup", 1, {"-g"}},
			RemovalCutCase{"AfterSomeEntriesThenGroup", 3, {"-g"}}),
	[](const testing::TestParamInfo<RemovalCutCase> &info) { return std::string(info.param.name); });

// A finished run's set, then a newer patch's run killed at each rename of the
// swap that puts its set in place, then the same command failing (at its
// archive step, or in its kernel's writes): the flash goes back to the
// finished run's and beside it stands the finished run's set, whole; the
// failed run's patch is as it came. The same command once more puts the newer
// set in place whole. Another patch directory's run in between is refused and
// changes nothing; a newer patch still, put into the same directory, fails
// and then goes through the same way.
enum class BeforeFailing { Nothing, OtherDirRefused, NewerStillHere };

// A finished run of 8100 from dir, with a package only it has; its indexdb
// in the archive it moves, or beside it.
void FinishedRunOf8100(const std::string &dir, bool moved)
{
	WriteText(dir + "/packages/old.qpkg", "only in 8100");
	if (moved)
		MovedArchivePatch(dir, "8100", "indexdb of 8100");
	else
		WriteText(dir + "/indexdb.txz", "indexdb of 8100");
	ASSERT_EQ(RunUpdater("/", kProgram, {}), 0);
}

struct SwapCutCase {
	const char *name;
	bool moved;	    // the archives are moved to the volume, not unpacked
	const char *faults; // of the failing run
	int status;	    // its exit status
	BeforeFailing before = BeforeFailing::Nothing;
};

void PrintTo(const SwapCutCase &c, std::ostream *os)
{
	*os << c.name;
}

// The patch directory's program run with faults (exiting status) leaves the
// flash and the set of the flash a finished run left, the patch as it came;
// run again without them, it puts build's set in place.
void ExpectFailingThenWhole(const char *faults, int status, const std::vector<std::string> &flash,
			    const std::map<std::string, std::string> &finished,
			    const std::map<std::string, std::string> &patch, const std::string &build)
{
	const std::string vol = kVolume;
	const std::string dir = kPatchDir;
	fakemtd::ClearJournal();
	SetRunFaults(faults);
	EXPECT_EQ(RunUpdater("/", kProgram, {}), status);
	SetRunFaults("");
	Restart();
	EXPECT_TRUE(Snapshot().flash == flash) << "the flash is not the finished run's";
	const auto now = SetOn();
	EXPECT_TRUE(now == finished) << "not the set of the flash: " << SetDifferences(finished, now);
	EXPECT_EQ(QLIBCCksumCheckDir(kVolume), 0) << ReadText(vol + "/checksum.quor");
	for (const auto &[name, content] : patch)
		EXPECT_TRUE(ReadText(dir + "/" + name) == content) << name << " is not as it came";

	fakemtd::ClearJournal();
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 0);
	EXPECT_EQ(Tree(vol + "/QuorUpgradePackages"),
		  (std::map<std::string, std::string>{{vol + "/QuorUpgradePackages/base.qpkg", "package of " + build}}));
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb of " + build);
}

class UpgradeSetSwapCutThenFailed : public testing::TestWithParam<SwapCutCase> {};

TEST_P(UpgradeSetSwapCutThenFailed, LeavesTheSetOfTheFlash)
{
	const SwapCutCase &c = GetParam();
	const std::string vol = kVolume;
	const std::string other = "/volume1/upd2";
	const std::string dir = kPatchDir;
	for (int nth = 1;; ++nth) {
		SCOPED_TRACE("killed at rename " + std::to_string(nth));
		for (const auto &e : fs::directory_iterator(kVolume))
			fs::remove_all(e.path());
		SetUpAppliance();
		ASSERT_NO_FATAL_FAILURE(FinishedRunOf8100(dir, c.moved));
		const auto finished = SetOn();
		const std::vector<std::string> flash = Snapshot().flash;
		if (c.before == BeforeFailing::OtherDirRefused) {
			ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(other, c.moved, "8300"));
		}
		ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(dir, c.moved));
		// The failing run's patch as it came.
		auto patchFiles = [&dir] {
			std::map<std::string, std::string> files;
			for (const char *name : {"hda1.tgz", "indexdb.txz", "packages/base.qpkg"})
				files[name] = ReadText(dir + "/" + name);
			return files;
		};
		auto patch = patchFiles();

		long calls = 0;
		const int killed = RunKilledAtChange(0, {}, calls, nullptr, nullptr, "renameat2", nth);
		Restart();
		if (killed != 128 + SIGKILL) {
			EXPECT_GT(nth, 4) << "the swap made fewer renames than the older set has names";
			break;
		}
		std::string build = "8200";
		if (c.before == BeforeFailing::OtherDirRefused) {
			const auto cut = Tree(vol, other);
			fakemtd::ClearJournal();
			EXPECT_EQ(RunUpdater("/", other + "/updater", {}), 15);
			Restart();
			EXPECT_TRUE(Tree(vol, other) == cut) << "the refused run changed the volume";
			EXPECT_TRUE(fakemtd::Contents("/dev/mtd1").substr(0, 300000) == harness::PseudoBytes(300000, 21))
				<< "the refused run changed the flash";
		} else if (c.before == BeforeFailing::NewerStillHere) {
			build = "8300";
			ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(dir, c.moved, build));
			patch = patchFiles();
		}

		ExpectFailingThenWhole(c.faults, c.status, flash, finished, patch, build);
		if (c.moved) {
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar.gz") == patch.at("hda1.tgz"));
			EXPECT_FALSE(fs::exists(vol + "/QuorUpgrade.tar"));
		} else {
			EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
			EXPECT_FALSE(fs::exists(vol + "/QuorUpgrade.tar.gz"));
		}
		EXPECT_EQ(QLIBCCksumCheckDir(kVolume), 0);
		// The replaced patch's set stays staged, as any stopped run's of a
		// patch its directory no longer holds.
		if (c.before != BeforeFailing::NewerStillHere) {
			EXPECT_EQ(Staging(), "");
		}
		if (testing::Test::HasFailure())
			break;
	}
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, UpgradeSetSwapCutThenFailed,
	testing::Values(SwapCutCase{"ArchiveFails", false, kArchiveFails, 26},
			SwapCutCase{"ZImageFails", false, kZImageFails, 20},
			SwapCutCase{"MovedArchiveFails", true, kArchiveFails, 26},
			SwapCutCase{"MovedZImageFails", true, kZImageFails, 20},
			SwapCutCase{"OtherDirRefusedThenZImageFails", false, kZImageFails, 20, BeforeFailing::OtherDirRefused},
			SwapCutCase{"NewerStillHereArchiveFails", false, kArchiveFails, 26, BeforeFailing::NewerStillHere},
			SwapCutCase{"MovedNewerStillHereZImageFails", true, kZImageFails, 20,
				    BeforeFailing::NewerStillHere}),
	[](const testing::TestParamInfo<SwapCutCase> &info) { return std::string(info.param.name); });

// A finished run's set, then a newer patch's run killed once its swap has
// ended but before its change has (before it reports success, or after),
// then the same command failing: the flash goes back to the finished run's,
// and so does the set the swap replaced, whole; the failed run's patch is as
// it came. The same command once more puts the newer set in place whole.
enum class UnendedStop { SwapEnded, ReportedSuccess };

struct UnendedCase {
	const char *name;
	UnendedStop stop;
	bool moved;	    // the archives are moved to the volume, not unpacked
	const char *faults; // of the failing run
	int status;	    // its exit status
};

void PrintTo(const UnendedCase &c, std::ostream *os)
{
	*os << c.name;
}

class UpgradeSetOfUnendedChangeThenFailed : public testing::TestWithParam<UnendedCase> {};

TEST_P(UpgradeSetOfUnendedChangeThenFailed, PutsBackTheSetOfTheFlash)
{
	const UnendedCase &c = GetParam();
	const std::string vol = kVolume;
	const std::string dir = kPatchDir;
	SetUpAppliance();
	ASSERT_NO_FATAL_FAILURE(FinishedRunOf8100(dir, c.moved));
	Restart();
	const auto finished = SetOn();
	const std::vector<std::string> flash = Snapshot().flash;
	ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(dir, c.moved));
	std::map<std::string, std::string> patch;
	for (const char *name : {"hda1.tgz", "indexdb.txz", "packages/base.qpkg"})
		patch[name] = ReadText(dir + "/" + name);

	const bool killed =
		c.stop == UnendedStop::ReportedSuccess
			? RunKilledAfter("R:0", {})
			: RunKilledWhen(
				  [&vol] {
					  return !fs::exists(vol + "/QuorUpgradeMoved") &&
						 ReadText(vol + "/QuorUpgradeIndexdb.txz") == "indexdb of 8200";
				  },
				  {});
	Restart();
	ASSERT_TRUE(killed) << "the run never ended its swap";
	ASSERT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb of 8200");
	ASSERT_NE(StandingChain(), "") << "the run ended its change";

	ExpectFailingThenWhole(c.faults, c.status, flash, finished, patch, "8200");
	EXPECT_EQ(QLIBCCksumCheckDir(kVolume), 0);
	EXPECT_EQ(Staging(), "");
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, UpgradeSetOfUnendedChangeThenFailed,
	testing::Values(UnendedCase{"SwapEndedThenArchiveFails", UnendedStop::SwapEnded, false, kArchiveFails, 26},
			UnendedCase{"SwapEndedThenZImageFails", UnendedStop::SwapEnded, false, kZImageFails, 20},
			UnendedCase{"MovedSwapEndedThenZImageFails", UnendedStop::SwapEnded, true, kZImageFails, 20},
			UnendedCase{"ReportedSuccessThenArchiveFails", UnendedStop::ReportedSuccess, false, kArchiveFails,
				    26},
			UnendedCase{"MovedReportedSuccessThenZImageFails", UnendedStop::ReportedSuccess, true,
				    kZImageFails, 20}),
	[](const testing::TestParamInfo<UnendedCase> &info) { return std::string(info.param.name); });

// The program started from / with args under ptrace; at its first stop once
// when() holds, change() is made and the program runs on. Its exit status, or
// 128 + the signal.
int RunChangedWhen(const std::function<bool()> &when, const std::function<void()> &change,
		   const std::vector<std::string> &args = {})
{
	const pid_t pid = StartTraced(args);
	if (pid < 0)
		return -1;
	int status = 0;
	bool changed = false;
	if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
	    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) == 0) {
		int deliver = 0;
		while (ptrace(changed ? PTRACE_CONT : PTRACE_SYSCALL, pid, nullptr, deliver) == 0) {
			if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
				break;
			const int sig = WSTOPSIG(status);
			const bool traceStop = sig == (SIGTRAP | 0x80) || (sig == SIGTRAP && (status >> 16) != 0);
			deliver = traceStop ? 0 : sig;
			if (traceStop && !changed && when()) {
				change();
				changed = true;
			}
		}
	}
	EndTraced(pid, &status);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The file at path as it stands, read past the stand-in.
std::string TextNow(const std::string &path)
{
	int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (fd < 0)
		return "";
	std::string text;
	char buf[4096];
	for (long n; (n = syscall(SYS_read, fd, buf, sizeof(buf))) > 0;)
		text.append(buf, static_cast<size_t>(n));
	syscall(SYS_close, fd);
	return text;
}

// A finished run's set, then a newer patch's run whose swap, once its first
// record stands, cannot write one again: the volume is full, or someone put a
// directory at the name a record is written under before it is renamed into
// place (the volume open to all). The run fails and rolls the flash back, and
// beside it stands the finished run's set, whole; the same command once more,
// the volume as it was, puts the newer set in place whole.
enum class SwapFault { VolumeFull, RecordNameTaken };

struct SwapFaultCase {
	const char *name;
	SwapFault fault;
};

void PrintTo(const SwapFaultCase &c, std::ostream *os)
{
	*os << c.name;
}

class UpgradeSetSwapRecordFails : public testing::TestWithParam<SwapFaultCase> {};

TEST_P(UpgradeSetSwapRecordFails, LeavesTheSetOfTheFlash)
{
	const SwapFaultCase &c = GetParam();
	const std::string vol = kVolume;
	const std::string filler = vol + "/filler";
	const std::string taken = vol + "/QuorUpgradeMoved.new";
	for (const auto &e : fs::directory_iterator(kVolume))
		fs::remove_all(e.path());
	SetUpAppliance();
	WriteText(std::string(kPatchDir) + "/packages/old.qpkg", "only in 8100");
	WriteText(std::string(kPatchDir) + "/indexdb.txz", "indexdb of 8100");
	ASSERT_EQ(RunUpdater("/", kProgram, {}), 0);
	const auto finished = SetOn();
	const std::vector<std::string> flash = Snapshot().flash;
	ASSERT_NO_FATAL_FAILURE(WriteNewerPatch(kPatchDir, false));
	const std::string newerTar = ReadText("/tmp/expected.tar");

	bool made = false;
	auto retiring = [&vol] { return TextNow(vol + "/QuorUpgradeMoved").find("\nstate=retire\n") != std::string::npos; };
	auto fault = [&] {
		made = true;
		if (c.fault == SwapFault::RecordNameTaken) {
			harness::PlantTree(taken, 1000, 1001);
			return;
		}
		const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		ASSERT_GE(fd, 0) << strerror(errno);
		const std::string block(1 << 20, 'f');
		while (write(fd, block.data(), block.size()) > 0) {
		}
		EXPECT_EQ(errno, ENOSPC);
		close(fd);
	};
	fakemtd::ClearJournal();
	EXPECT_EQ(RunChangedWhen(retiring, fault), 26);
	Restart();
	ASSERT_TRUE(made) << "the swap never wrote its first record";
	EXPECT_TRUE(Snapshot().flash == flash) << "the flash is not the finished run's";
	const auto now = SetOn();
	EXPECT_TRUE(now == finished) << "not the finished run's set: " << SetDifferences(finished, now);
	EXPECT_EQ(QLIBCCksumCheckDir(kVolume), 0) << ReadText(vol + "/checksum.quor");
	if (c.fault == SwapFault::RecordNameTaken) {
		EXPECT_EQ(ReadText(taken + "/kept"), "kept\n") << "the user's tree was touched";
	}

	fs::remove(filler);
	fs::remove_all(taken);
	fakemtd::ClearJournal();
	EXPECT_EQ(RunUpdater("/", kProgram, {}), 0);
	EXPECT_EQ(Tree(vol + "/QuorUpgradePackages"),
		  (std::map<std::string, std::string>{{vol + "/QuorUpgradePackages/base.qpkg", "package of 8200"}}));
	EXPECT_EQ(ReadText(vol + "/QuorUpgradeIndexdb.txz"), "indexdb of 8200");
	EXPECT_TRUE(ReadText(vol + "/QuorUpgrade.tar") == newerTar);
	EXPECT_EQ(QLIBCCksumCheckDir(kVolume), 0);
	EXPECT_EQ(Staging(), "");
}

INSTANTIATE_TEST_SUITE_P(FullRun, UpgradeSetSwapRecordFails,
			 testing::Values(SwapFaultCase{"VolumeFull", SwapFault::VolumeFull},
					 SwapFaultCase{"RecordNameTaken", SwapFault::RecordNameTaken}),
			 [](const testing::TestParamInfo<SwapFaultCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace sweep
} // namespace fullrun
