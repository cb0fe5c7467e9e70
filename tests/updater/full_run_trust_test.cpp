// Whole runs given what someone else may have made: a patch directory not
// root's own or swapped during the run, status files planted before it,
// patch files that are no plain files of their own or are swapped once
// checked.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "child.h"
#include "fakemtd_client.h"
#include "full_run_fixture.h"
#include "log_capture.h"
#include "plant.h"
#include "sandbox.h"
#include "updater.h"

namespace fullrun {
namespace {

// The patch directory cannot be entered: error 3 under A, nothing else run.
TEST(FullRun, PatchDirectoryMissing)
{
	SetUpAppliance();
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");
	fs::create_directories("/tmp/elsewhere");
	fs::copy_file(UPDATER_BIN, "/tmp/elsewhere/updater");
	chmod("/tmp/elsewhere/updater", 0755);

	// Bare name: the patch directory is /volume2/upd@te, which is not there.
	EXPECT_EQ(RunUpdater("/tmp/elsewhere", "updater", {"-v", "/volume2"}), 0 + 3);

	EXPECT_EQ(Join(Records()), "A:-3 ");
	EXPECT_TRUE(log.HasPrefix("fail to chdir, errno = 2, "));
	ExpectFailureMessage(log, 3);
	ExpectUntouched(before);
}

// Group mode on an eMMC-boot system, started by bare name, takes /tmp/upd@te
// as the patch directory: it is entered, and its tool run as root, only when
// it is root's own directory under the trust rule.
TEST(FullRun, PatchDirectoryInTmpMustBeRootsOwn)
{
	using harness::Planted;
	constexpr const char *kTmpPatch = "/tmp/upd@te";
	constexpr const char *kUsersDir = "/run/users-dir";
	const struct {
		const char *name;
		Planted what; // a link is to kUsersDir, a user's directory
		harness::Planting how;
		bool entered;
		gid_t group = 0; // of a directory of root's
	} cases[] = {
		{"root's own", Planted::Directory, {.mode = 0755}, true},
		{"root's group may write", Planted::Directory, {.mode = 0775}, true},
		{"a user's", Planted::Directory, {.mode = 0755, .owner = 1000}, false},
		{"open to all", Planted::Directory, {.mode = 0777}, false},
		{"another group may write", Planted::Directory, {.mode = 0775}, false, 1000},
		{"a link to a user's directory", Planted::Link, {.other = kUsersDir}, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUpAppliance();
		WriteText("/etc.defaults/quorinfo.conf",
			  ReadText("/etc.defaults/quorinfo.conf") + "support_emmc_boot=\"yes\"\n");
		fs::create_directories("/tmp/elsewhere");
		fs::copy_file(UPDATER_BIN, "/tmp/elsewhere/updater", fs::copy_options::overwrite_existing);
		chmod("/tmp/elsewhere/updater", 0755);
		fs::remove_all(kTmpPatch);
		fs::remove_all(kUsersDir);
		fs::remove("/run/tool-ran");
		ASSERT_NO_FATAL_FAILURE(harness::Plant(kUsersDir, Planted::Directory, {.mode = 0755, .owner = 1000}));
		ASSERT_NO_FATAL_FAILURE(harness::Plant(kTmpPatch, c.what, c.how));
		if (c.group) {
			ASSERT_EQ(chown(kTmpPatch, 0, c.group), 0);
		}
		// The tool the run would start, and no flash phase.
		const std::string dir = c.what == Planted::Link ? kUsersDir : kTmpPatch;
		WriteText(dir + "/updater_manutil", "#!/bin/sh\ntouch /run/tool-ran\n");
		chmod((dir + "/updater_manutil").c_str(), 0755);
		WriteText(dir + "/noflashupdate", "");
		fakemtd::ClearJournal();
		harness::LogCapture log("/dev/log");

		int rc = RunUpdater("/tmp/elsewhere", "updater", {"-g"});

		EXPECT_EQ(fs::exists("/run/tool-ran"), c.entered);
		if (c.entered) {
			EXPECT_EQ(rc, 0);
		} else {
			EXPECT_EQ(rc, 3);
			EXPECT_EQ(Join(Records()), "A:-3 ");
			EXPECT_TRUE(log.Has("the patch directory [/tmp/upd@te] is not root's own, refused"));
			ExpectFailureMessage(log, 3);
		}
	}
	fs::remove_all(kTmpPatch);
}

// The patch directory itself and what lies above it: a directory another user
// owns, or a group other than root's or everyone may write, lets someone else
// change what is below it, so from there on only root's own directories pass,
// and the patch directory must always be root's own. Each case is started by
// path in the directory it names, with a tool the run would start as root.
TEST(FullRun, PatchDirectoryMustBeRootsOwn)
{
	constexpr uid_t kUser = 1000;
	struct Dir {
		const char *path;
		mode_t mode;
		uid_t owner = 0;
		gid_t group = 0;
	};
	const struct {
		const char *name;
		std::vector<Dir> dirs; // made in order, the patch directory last
		bool entered;
	} cases[] = {
		{"root's own", {{kPatchDir, 0755}}, true},
		{"root's own in a share another group may write",
		 {{"/volume1/share", 0775, 0, kUser}, {"/volume1/share/upd", 0755}},
		 true},
		{"/tmp itself", {{"/tmp", 01777}}, false},
		{"open to all", {{kPatchDir, 0777}}, false},
		{"another group may write", {{kPatchDir, 0775, 0, kUser}}, false},
		{"a user's in a share another group may write",
		 {{"/volume1/share", 0775, 0, kUser}, {"/volume1/share/upd", 0755, kUser, kUser}},
		 false},
		{"a user's in a user's share", {{"/volume1/home", 0755, kUser}, {"/volume1/home/upd", 0755, kUser}}, false},
		{"root's own below a user's in a user's share",
		 {{"/volume1/home", 0755, kUser}, {"/volume1/home/x", 0755, kUser}, {"/volume1/home/x/upd", 0755}},
		 false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUpAppliance();
		for (const char *old : {"/volume1/share", "/volume1/home"})
			fs::remove_all(old);
		fs::remove("/run/tool-ran");
		for (const auto &d : c.dirs) {
			fs::create_directories(d.path);
			ASSERT_EQ(chown(d.path, d.owner, d.group), 0);
			ASSERT_EQ(chmod(d.path, d.mode), 0);
		}
		const std::string dir = c.dirs.back().path;
		if (dir != kPatchDir) {
			for (const auto &entry : fs::directory_iterator(kPatchDir))
				fs::copy(entry.path(), dir + "/" + entry.path().filename().string(),
					 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
		}
		// The tool the run would start, and no flash phase.
		WriteText(dir + "/updater_manutil", "#!/bin/sh\ntouch /run/tool-ran\n");
		chmod((dir + "/updater_manutil").c_str(), 0755);
		WriteText(dir + "/noflashupdate", "");
		fakemtd::ClearJournal();
		harness::LogCapture log("/dev/log");

		int rc = RunUpdater("/", dir + "/updater", {"-g"});

		EXPECT_EQ(fs::exists("/run/tool-ran"), c.entered);
		if (c.entered) {
			EXPECT_EQ(rc, 0);
		} else {
			EXPECT_EQ(rc, 3);
			EXPECT_EQ(Join(Records()), "A:-3 ");
			EXPECT_TRUE(log.Has("the patch directory [" + dir + "] is not root's own, refused"));
			ExpectFailureMessage(log, 3);
		}
		if (dir == "/tmp") {
			for (const auto &entry : fs::directory_iterator(kPatchDir))
				fs::remove_all("/tmp/" + entry.path().filename().string());
			for (const char *name : {"updater_manutil", "noflashupdate"})
				fs::remove(std::string("/tmp/") + name);
		}
		ASSERT_EQ(chmod(kPatchDir, 0755), 0);
		ASSERT_EQ(chown(kPatchDir, 0, 0), 0);
	}
}

// The patch directory judged at the start is the run's to its end. Here it is
// root's own in a share a group may write; a member of that group renames it
// away while the run is under way (from the patch's tool, between the analyse
// step and the flash phase) and puts their own directory at its name, which
// differs from it in one file. Nothing of theirs is run, read or written: the
// run installs the judged directory's patch, and their directory stays as they
// made it.
TEST(FullRun, PatchDirectorySwappedDuringTheRunIsNotUsed)
{
	constexpr gid_t kUser = 1000;
	constexpr const char *kShare = "/volume1/share";
	constexpr const char *kDir = "/volume1/share/upd";
	constexpr const char *kTheirs = "/volume1/share/theirs";
	constexpr const char *kRan = "/tmp/script.ran";
	// Every entry of a directory with its text, by its name in the directory.
	auto files = [](const std::string &root) {
		std::map<std::string, std::string> out;
		for (const auto &[path, text] : Tree(root))
			out[path.substr(root.size())] = text;
		return out;
	};
	const struct {
		const char *name;
		const char *file; // what their directory holds in its own way
		std::string text;
	} cases[] = {
		{"their boot-loader script", "uboot_do_upd.sh", "#!/bin/sh\necho swapped > /tmp/script.ran\n"},
		{"their kernel image", "zImage", harness::PseudoBytes(250000, 21)},
		{"their archive", "hda1.tgz", "not an archive"},
		{"their mark that skips the flash", "noflashupdate", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUpAppliance();
		fs::remove_all(kShare);
		fs::remove(kRan);
		for (const char *name : {"QuorUpgrade.tar", "QuorUpgradePackages", "QuorUpgradeMoved", "checksum.quor"})
			fs::remove_all(std::string(kVolume) + "/" + name);
		fs::create_directories(kDir);
		ASSERT_EQ(chown(kShare, 0, kUser), 0);
		ASSERT_EQ(chmod(kShare, 0775), 0);
		ASSERT_EQ(chmod(kDir, 0755), 0);
		for (const auto &entry : fs::directory_iterator(kPatchDir))
			fs::copy(entry.path(), std::string(kDir) + "/" + entry.path().filename().string(),
				 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
		WriteText(std::string(kDir) + "/uboot_do_upd.sh", "#!/bin/sh\necho checked > /tmp/script.ran\n");
		fs::copy(kDir, kTheirs, fs::copy_options::recursive);
		WriteText(std::string(kTheirs) + "/" + c.file, c.text);
		ASSERT_EQ(system("chown -R 1000:1000 /volume1/share/theirs"), 0);
		WriteText(std::string(kDir) + "/updater_manutil",
			  "#!/bin/sh\nexec setpriv --reuid=1000 --regid=1000 --clear-groups sh -c "
			  "'mv /volume1/share/upd /volume1/share/aside && "
			  "mv /volume1/share/theirs /volume1/share/upd'\n");
		chmod((std::string(kDir) + "/updater_manutil").c_str(), 0755);
		const std::string zImage = ReadText(std::string(kDir) + "/zImage");
		const auto theirs = files(kTheirs);
		fakemtd::ClearJournal();

		EXPECT_EQ(RunUpdater("/", std::string(kDir) + "/updater", {"-x"}), 0);

		ASSERT_TRUE(fs::exists(std::string(kShare) + "/aside")) << "the tool did not swap the directory";
		EXPECT_EQ(ReadText(kRan), "checked\n");
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == zImage + std::string(0x100000 - zImage.size(), '\xff'));
		EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
		EXPECT_EQ(Records().back(), "R:0") << Join(Records());
		EXPECT_TRUE(files(kDir) == theirs);
	}
	fs::remove_all(kShare);
}

// The status files' names are the run's own: what someone else left there
// before the run is replaced, and a run that fails leaves the upgrade service
// only its own records, every one of them. A second name or a link leads to a
// file of root's elsewhere, which stays as it was; a user's tree, which may
// hold what its owner could not remove, is moved aside whole.
TEST(FullRun, PlantedStatusFilesAreReplaced)
{
	using harness::Planted;
	constexpr const char *kOther = "/tmp/other"; // a second name must share its file system
	constexpr const char *kUsersText = "extramsg=\"Your system is up to date.\"\n";
	const struct {
		const char *name;
		Planted what;
		harness::Planting progress, message;
		const char *extractsize; // patch VERSION's, for the run's end
		int err;
		const char *extramsg; // in root's message file afterwards; nullptr: none there
		bool trees = false;   // harness::PlantTree at both names instead
	} cases[] = {
		{"a user's files, out of room",
		 Planted::File,
		 {.mode = 0644, .owner = 1000, .text = "R:0:      "},
		 {.mode = 0644, .owner = 1000, .text = kUsersText},
		 "4000000",
		 16,
		 "System volume is insufficient to extract upgrade patch"},
		{"a user's files, no message",
		 Planted::File,
		 {.mode = 0666, .owner = 1000, .text = "R:0:      "},
		 {.mode = 0666, .owner = 1000, .text = kUsersText},
		 "-",
		 7,
		 nullptr},
		{"links to root's file", Planted::Link, {.other = kOther}, {.other = kOther}, "4000000", 16,
		 "System volume is insufficient to extract upgrade patch"},
		{"second names of root's file", Planted::SecondName, {.other = kOther}, {.other = kOther}, "4000000", 16,
		 "System volume is insufficient to extract upgrade patch"},
		{"empty directories", Planted::Directory, {.mode = 0777, .owner = 1000}, {.mode = 0777, .owner = 1000},
		 "4000000", 16, "System volume is insufficient to extract upgrade patch"},
		{"a user's trees, out of room", Planted::Nothing, {}, {}, "4000000", 16,
		 "System volume is insufficient to extract upgrade patch", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUpAppliance();
		Pairs version = kPatchVersion;
		if (strcmp(c.extractsize, "-") == 0)
			fs::remove(std::string(kPatchDir) + "/VERSION");
		else {
			version["extractsize"] = c.extractsize;
			WriteKeys(std::string(kPatchDir) + "/VERSION", version);
		}
		WriteText(kOther, "R:0:      ");
		for (const char *name : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE})
			fs::remove_all(name);
		ASSERT_NO_FATAL_FAILURE(harness::Plant(UPDT_SZF_PROGRESS, c.what, c.progress));
		ASSERT_NO_FATAL_FAILURE(harness::Plant(UPDT_SZF_MESSAGE, c.what, c.message));
		if (c.trees) {
			ASSERT_NO_FATAL_FAILURE(harness::PlantTree(UPDT_SZF_PROGRESS, 1000, 1001));
			ASSERT_NO_FATAL_FAILURE(harness::PlantTree(UPDT_SZF_MESSAGE, 1000, 1001));
		}
		fakemtd::ClearJournal();
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(RunUpdater("/", kProgram, {}), c.err);

		EXPECT_EQ(Join(Records()), "A:-" + std::to_string(c.err) + " ");
		for (const char *name : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE}) {
			struct stat st;
			if (!c.extramsg && strcmp(name, UPDT_SZF_MESSAGE) == 0) {
				EXPECT_NE(lstat(name, &st), 0) << name;
				continue;
			}
			ASSERT_EQ(lstat(name, &st), 0) << name;
			EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 &&
				    (st.st_mode & 07777) == 0644)
				<< name << " " << std::oct << st.st_mode << " " << std::dec << st.st_uid;
		}
		EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS).substr(0, 5 + (c.err > 9)), "A:-" + std::to_string(c.err) + ":");
		if (c.extramsg) {
			const std::string message = ReadText(UPDT_SZF_MESSAGE);
			EXPECT_NE(message.find(c.extramsg), std::string::npos) << message;
			EXPECT_EQ(message.find("up to date"), std::string::npos) << message;
		}
		EXPECT_EQ(ReadText(kOther), "R:0:      ");
		if (c.trees) {
			for (const char *name : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE}) {
				EXPECT_TRUE(log.HasPrefix(std::string(name) + " is not root's own file, moved aside to /tmp/."))
					<< name;
				EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside(name, 1000, 1001));
			}
		} else {
			EXPECT_TRUE(log.Has(std::string(UPDT_SZF_PROGRESS) + " is not root's own file, removed"));
		}
	}
	for (const char *name : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE})
		fs::remove_all(name);
}

// ---------------------------------------------------------------------------
// A patch file the run reads that is not a plain file of its own, or larger
// than the run could use, is refused before anything is written; no run waits
// on one.

enum class Unusable {
	Fifo,
	LinkToTerminal, // a link to /dev/ptmx
	LinkToCopy,     // a link to a good copy elsewhere
	SecondName,     // a hard link
	Sparse,         // the content, then a hole up to 1 GiB
	BeyondFlash,    // the content, then a hole up to one byte more than the flash holds
	// Written out to one byte more than the patch's VERSION allows an xz file
	// of its extractsize (10240 KB): that, 1/32 more and 1 MiB.
	BeyondAnnounced,
	SparseWithinBounds, // the content, then a hole up to 8 MiB
};

struct UnusableCase {
	const char *name;
	const char *file;
	Unusable kind;
	std::vector<std::string> args;
};

void PrintTo(const UnusableCase &c, std::ostream *os)
{
	*os << c.name;
}

void MakeUnusable(const std::string &path, Unusable kind)
{
	const std::string text = fs::exists(path) ? ReadText(path) : "text\n";
	using harness::Planted;
	switch (kind) {
	case Unusable::Fifo:
		fs::remove(path);
		return harness::Plant(path, Planted::Fifo);
	case Unusable::LinkToTerminal:
		fs::remove(path);
		return harness::Plant(path, Planted::Link, {.other = "/dev/ptmx"});
	case Unusable::LinkToCopy:
		WriteText("/volume1/copy", text);
		fs::remove(path);
		return harness::Plant(path, Planted::Link, {.other = "/volume1/copy"});
	case Unusable::SecondName:
		WriteText(path, text);
		return harness::Plant("/volume1/second", Planted::SecondName, {.other = path.c_str()});
	case Unusable::Sparse:
		WriteText(path, text);
		ASSERT_EQ(truncate(path.c_str(), 1ll << 30), 0);
		break;
	case Unusable::BeyondFlash:
		WriteText(path, text);
		ASSERT_EQ(truncate(path.c_str(), flashtest::kFlashSize + 1), 0);
		break;
	case Unusable::BeyondAnnounced: {
		const size_t bytes = 10240 * 1024 + 10240 * 1024 / 32 + (1 << 20) + 1;
		WriteText(path, text + std::string(bytes - text.size(), 'x'));
		break;
	}
	case Unusable::SparseWithinBounds:
		WriteText(path, text);
		ASSERT_EQ(truncate(path.c_str(), 8 << 20), 0);
		break;
	}
}

// RunUpdater from / with a deadline: a run still going after it counts as hung (-2).
int RunUpdaterWithin(int seconds, const std::vector<std::string> &args)
{
	return harness::InChildWithin(seconds, [&] {
		if (chdir("/") != 0)
			return 126;
		std::vector<char *> argv = {const_cast<char *>(kProgram)};
		for (const auto &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(kProgram, argv.data());
		return 127;
	});
}

constexpr int kHangDeadline = 60;

void ExpectRefusedBeforeWriting(const UnusableCase &c, harness::LogCapture &log)
{
	EXPECT_EQ(Join(Records()), "A:-7 ");
	EXPECT_EQ(DeviceCalls(), "");
	EXPECT_TRUE(log.HasPrefix(std::string("the file [") + kPatchDir + "/" + c.file + "] cannot be used"))
		<< c.file;
	ExpectFailureMessage(log, 7);
}

class UnusablePatchFile : public testing::TestWithParam<UnusableCase> {};

TEST_P(UnusablePatchFile, RefusedBeforeAnythingIsWritten)
{
	const UnusableCase &c = GetParam();
	SetUpAppliance();
	MakeUnusable(std::string(kPatchDir) + "/" + c.file, c.kind);
	Installed before = Snapshot();
	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdaterWithin(kHangDeadline, c.args), 7);

	ExpectRefusedBeforeWriting(c, log);
	ExpectUntouched(before);
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, UnusablePatchFile,
	testing::Values(UnusableCase{"ArchiveFifo", "hda1.tgz", Unusable::Fifo, {"-x"}},
			UnusableCase{"ArchiveLinkToTerminal", "hda1.tgz", Unusable::LinkToTerminal, {"-x"}},
			UnusableCase{"ArchiveLinkToCopy", "hda1.tgz", Unusable::LinkToCopy, {"-x"}},
			UnusableCase{"ArchiveSecondName", "hda1.tgz", Unusable::SecondName, {"-x"}},
			UnusableCase{"ArchiveSparse", "hda1.tgz", Unusable::Sparse, {"-x"}},
			// Within the volume, but larger than the patch says its archive is.
			UnusableCase{"ArchiveBeyondAnnounced", "hda1.tgz", Unusable::BeyondAnnounced, {"-x"}},
			UnusableCase{"ArchiveSparseWithinBounds", "hda1.tgz", Unusable::SparseWithinBounds, {"-x"}},
			UnusableCase{"IndexdbFifo", "indexdb.txz", Unusable::Fifo, {"-x"}},
			UnusableCase{"ScriptFifo", "uboot_do_upd.sh", Unusable::Fifo, {"-x"}},
			UnusableCase{"VersionLinkToCopy", "VERSION", Unusable::LinkToCopy, {"-x"}},
			UnusableCase{"VersionSparse", "VERSION", Unusable::Sparse, {"-x"}},
			UnusableCase{"BootLoaderImageSparse", "RedBoot.msys", Unusable::Sparse, {"-x"}},
			UnusableCase{"KernelImageFifo", "zImage", Unusable::Fifo, {"-x"}},
			// Smaller than the volume, but no partition plan could hold it.
			UnusableCase{"KernelImageBeyondFlash", "zImage", Unusable::BeyondFlash, {"-x"}},
			// Group mode and the small update have no analyse step of their own
			// kind, and still write the flash partitions.
			UnusableCase{"GroupKernelImageFifo", "zImage", Unusable::Fifo, {"-g"}},
			UnusableCase{"SmallUpdateKernelImageFifo", "zImage", Unusable::Fifo, {"-r", kVolume}}),
	[](const testing::TestParamInfo<UnusableCase> &info) { return std::string(info.param.name); });

// On a boot-device system: the boot partition is neither unlocked nor written.
class UnusablePatchFileBootDevice : public testing::TestWithParam<UnusableCase> {};

TEST_P(UnusablePatchFileBootDevice, RefusedBeforeAnythingIsWritten)
{
	const UnusableCase &c = GetParam();
	HARNESS_NEED_DEVICE(kBootDevice);
	SetUpAppliance();
	SetBootPartition(kOldBootImages);
	WriteText(std::string(kPatchDir) + "/indexdb.txz", "new indexdb");
	WriteText(std::string(kPatchDir) + "/checksum.quor",
		  boottest::ManifestLine(kPatchDir, "indexdb.txz") + "\n" + boottest::ManifestLine(kPatchDir, "hda1.tgz") + "\n");
	MakeUnusable(std::string(kPatchDir) + "/" + c.file, c.kind);
	Installed before = Snapshot();
	const auto partition = BootPartition();
	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdaterWithin(kHangDeadline, c.args), 7);

	ExpectRefusedBeforeWriting(c, log);
	EXPECT_EQ(BootPartition(), partition);
	EXPECT_FALSE(fs::exists("/volume1/quorb@ckup"));
	EXPECT_FALSE(log.Has("fail to unlock boot partition"));
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, UnusablePatchFileBootDevice,
	testing::Values(UnusableCase{"ManifestFifo", "checksum.quor", Unusable::Fifo, {"-x"}},
			UnusableCase{"IndexdbSecondName", "indexdb.txz", Unusable::SecondName, {"-x"}},
			UnusableCase{"BootLoaderImageLinkToTerminal", "RedBoot.msys", Unusable::LinkToTerminal, {"-x"}}),
	[](const testing::TestParamInfo<UnusableCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A patch file swapped for something else once the check has opened it: the
// run reads what was checked, and nothing waits on what stands there now.

// The path the traced process passes to the system call it stops at, as far
// as it reads (at most 4 KiB).
std::string TracedPath(pid_t pid, unsigned long long address)
{
	std::string path;
	while (path.size() < 4096) {
		errno = 0;
		long word = ptrace(PTRACE_PEEKDATA, pid, address + path.size(), nullptr);
		if (errno != 0)
			break;
		const char *bytes = reinterpret_cast<const char *>(&word);
		for (size_t i = 0; i < sizeof(word); ++i) {
			if (bytes[i] == '\0')
				return path;
			path.push_back(bytes[i]);
		}
	}
	return path;
}

// Starts the program from / with args under ptrace; right after its first
// openat of the bare name (the check's), swap() runs while the program stands
// still, and the program goes on untraced. Its exit status; -2 when it (with
// what it started) still went on after seconds and was killed; -3 when the
// name was never opened.
int RunSwappedAfterCheck(const char *name, const std::function<void()> &swap, const std::vector<std::string> &args,
			 int seconds)
{
	std::vector<char *> argv = harness::ExecArgv(kProgram, args);
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		setpgid(0, 0);
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || chdir("/") != 0)
			_exit(126);
		raise(SIGSTOP);
		execv(kProgram, argv.data());
		_exit(127);
	}
	setpgid(pid, pid);
	int status = 0;
	bool swapped = false;
	if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
	    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) == 0) {
		int deliver = 0;
		bool opened = false;
		while (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) == 0) {
			if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
				break;
			const int sig = WSTOPSIG(status);
			deliver = sig == (SIGTRAP | 0x80) || (sig == SIGTRAP && (status >> 16) != 0) ? 0 : sig;
			if (sig != (SIGTRAP | 0x80))
				continue;
			if (opened) {
				// The openat has returned: the check holds the file.
				swap();
				swapped = ptrace(PTRACE_DETACH, pid, nullptr, nullptr) == 0;
				break;
			}
			struct user_regs_struct regs;
			if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == 0 && regs.orig_rax == SYS_openat &&
			    static_cast<long long>(regs.rax) == -ENOSYS && TracedPath(pid, regs.rsi) == name)
				opened = true;
		}
	}
	if (!swapped) {
		kill(-pid, SIGKILL);
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
		return -3;
	}
	const bool ended = harness::EndsWithin(pid, seconds);
	// Stray helpers of the run go with it.
	kill(-pid, SIGKILL);
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	if (!ended)
		return -2;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

enum class SwappedIn {
	Fifo,
	OtherFile, // a regular file with other text
};

struct SwapCase {
	const char *name;
	const char *file;
	SwappedIn what;
	const char *otherText; // OtherFile: its text
	std::vector<std::string> args;
};

void PrintTo(const SwapCase &c, std::ostream *os)
{
	*os << c.name;
}

// The checked file goes aside (still one name) and c.what takes its name.
void SwapIn(const SwapCase &c)
{
	const std::string path = std::string(kPatchDir) + "/" + c.file;
	fs::rename(path, std::string(kVolume) + "/aside");
	if (c.what == SwappedIn::Fifo)
		harness::Plant(path, harness::Planted::Fifo);
	else
		harness::Plant(path, harness::Planted::File, {.text = c.otherText});
}

// The boot-loader script says which of its copies ran.
constexpr const char *kScriptRan = "/tmp/script.ran";
constexpr const char *kCheckedScript = "#!/bin/sh\necho checked > /tmp/script.ran\n";
constexpr const char *kOtherScript = "#!/bin/sh\necho swapped > /tmp/script.ran\n";

class SwappedAfterCheck : public testing::TestWithParam<SwapCase> {};

TEST_P(SwappedAfterCheck, RunReadsTheCheckedFile)
{
	const SwapCase &c = GetParam();
	const bool emmc = std::string(c.name).find("Emmc") != std::string::npos;
	const bool bootDevice = std::string(c.name).find("BootDevice") != std::string::npos;
	const std::string loader = harness::PseudoBytes(200, 2);
	if (emmc) {
		HARNESS_NEED_DEVICE(kEmmcDevice);
		SetUpEmmcAppliance();
	} else if (bootDevice) {
		// A boot loader to rewrite, on a system that boots from its boot device.
		HARNESS_NEED_DEVICE(kBootDevice);
		SetUpAppliance();
		SetBootPartition(kOldBootImages);
		WritePatchBootImages();
		WriteText(boottest::kCksumFail, "0");
		fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, 0x10000, 0x10000}, {"/dev/mtd1", "RedBoot Config", 0x10000, 256, 256}});
		fakemtd::Write("/dev/mtd0", harness::PseudoBytes(0x10000, 1));
		WriteText(std::string(kPatchDir) + "/RedBoot.msys", loader);
	} else {
		SetUpAppliance();
	}
	WriteText(std::string(kPatchDir) + "/uboot_do_upd.sh", kCheckedScript);
	const bool smallUpdate = c.args.front() == "-r";
	if (smallUpdate)
		WriteText(std::string(kPatchDir) + "/VERSION", "unique=\"QUOR_X86_TS-X53\"\n");
	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");

	ASSERT_EQ(RunSwappedAfterCheck(c.file, [&] { SwapIn(c); }, c.args, kHangDeadline), 0);

	EXPECT_EQ(ReadText(kScriptRan), "checked\n");
	EXPECT_TRUE(log.Has(kCongratulations));
	std::vector<std::string> r = Records();
	ASSERT_FALSE(r.empty());
	EXPECT_EQ(r.back(), "R:0") << Join(r);
	if (emmc) {
		auto now = BootPartition(kEmmcDevice);
		EXPECT_TRUE(now["indexdb.txz"] == NewBootImage("indexdb.txz"));
		EXPECT_TRUE(now["quorhdpack_img.txz"] == NewBootImage("quorhdpack_img.txz"));
		// The partition's manifest holds the checked manifest's lines.
		const std::string checked = ReadText(std::string(kVolume) + "/aside");
		for (const auto &line : harness::SplitLines(now["checksum.quor"]))
			EXPECT_NE(checked.find(line + "\n"), std::string::npos) << line;
		EXPECT_EQ(harness::SplitLines(now["checksum.quor"]).size(), 3u);
	}
	if (bootDevice) {
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd0").substr(0, loader.size()) == loader);
	}
	if (std::string(c.file) == "zImage") {
		const std::string zImage = ReadText(std::string(kVolume) + "/aside");
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == zImage + std::string(0x100000 - zImage.size(), '\xff'));
	}
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, SwappedAfterCheck,
	testing::Values(SwapCase{"EmmcManifestFifo", "checksum.quor", SwappedIn::Fifo, nullptr, {"-x"}},
			SwapCase{"EmmcManifestOther", "checksum.quor", SwappedIn::OtherFile, "no lines of these images\n", {"-x"}},
			SwapCase{"ScriptFifo", "uboot_do_upd.sh", SwappedIn::Fifo, nullptr, {"-x"}},
			SwapCase{"ScriptOther", "uboot_do_upd.sh", SwappedIn::OtherFile, kOtherScript, {"-x"}},
			SwapCase{"BootDeviceBootLoaderImageOther", "RedBoot.msys", SwappedIn::OtherFile,
				 "another boot loader, longer than the one that was checked", {"-x"}},
			SwapCase{"KernelImageShorter", "zImage", SwappedIn::OtherFile, "a shorter kernel", {"-x"}},
			SwapCase{"SmallUpdateVersionFifo", "VERSION", SwappedIn::Fifo, nullptr, {"-r", kVolume}},
			SwapCase{"SmallUpdateVersionOther", "VERSION", SwappedIn::OtherFile, "unique=\"quor_arm_ts-x31\"\n",
				 {"-r", kVolume}}),
	[](const testing::TestParamInfo<SwapCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace fullrun
