// The updater program's full run, started as a child the way the appliance
// starts it from the patch directory: flash devices are the preloaded
// stand-in's, the system disk is a partition listing, the volume a tmpfs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <linux/audit.h>
#include <optional>
#include <gtest/gtest.h>
#include <deque>
#include <map>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "child.h"
#include "fakemtd_client.h"
#include "flash_layout.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "quorhw/mtd.h"
#include "quorhw/partition.h"
#include "quorhw/system.h"
#include "sandbox.h"
#include "updater.h"

HARNESS_SANDBOX_BINDS(TEST_TOOLS_DIR "/cksum", boottest::kRealCksum, "/usr/bin/mount", boottest::kRealMount,
		      TEST_TOOLS_DIR "/flash_unlock", "/usr/sbin/flash_unlock", TEST_TOOLS_DIR "/flash_erase",
		      "/usr/sbin/flash_erase", TEST_TOOLS_DIR "/flashcp", "/usr/sbin/flashcp");

namespace fs = std::filesystem;

namespace {

// The partition tool prints /tmp/sfdisk.<n> for "-N<n>".
constexpr const char *kFakeSfdisk = R"(#!/bin/sh
f=/tmp/sfdisk.${3#-N}
[ -f "$f" ] && cat "$f"
exit 0
)";
// No system disk here: every mount of it fails, as on a disk the run cannot
// read, unless a case gave the disk's root a tree in /run/diskroot.
constexpr const char *kFakeMount = R"(#!/bin/sh
echo "$@" >> /tmp/mount.args
[ "$2" = /tmpRoot ] && [ -d /run/diskroot ] && exec /usr/libexec/quortest/mount --bind /run/diskroot /tmpRoot
exit 32
)";
// A system booting from eMMC mounts its boot partition for real, and nothing else.
constexpr const char *kEmmcMount = R"(#!/bin/sh
echo "$@" >> /tmp/mount.args
[ "$1" = /dev/sda4 ] && exec /usr/libexec/quortest/mount "$@"
# The disk's root, where a case lays one out.
[ "$1" = /dev/sda1 ] && [ -d /run/diskroot ] && exec /usr/libexec/quortest/mount --bind /run/diskroot "$2"
[ "$2" = /tmpRoot ] && [ -d /run/diskroot ] && exec /usr/libexec/quortest/mount --bind /run/diskroot /tmpRoot
exit 32
)";
constexpr const char *kEmmcDevice = "/dev/sda4";
constexpr const char *kDiskRoot = "/run/diskroot";
// Put before the cksum stand-in: with /run/cksum.fail.archive it fails on the
// volume's archive, as the archive step's manifest asks for it.
constexpr const char *kArchiveCksumFails = R"(#!/bin/sh
case " $* " in
*" -o 3 QuorUpgrade.tar "*|*" -o 3 QuorUpgrade.tar.gz "*)
	[ -f /run/cksum.fail.archive ] && exit 1 ;;
esac
)";
// At /bin/mv and /bin/cp: with /run/cut.copy, the first copy of a packages
// tree to /volume2 is cut short, as by a kill or a power cut: the first 1500
// files are there when the run's process group is killed.
constexpr const char *kCuttingCopy = R"(#!/bin/sh
src=
dst=
for a; do src=$dst; dst=$a; done
if [ -f /run/cut.copy ] && [ -d "$src" ] && [ "${src##*/}" = packages ] && [ "${dst#/volume2/}" != "$dst" ]; then
	rm -f /run/cut.copy
	mkdir -p "$dst"
	(cd "$src" && ls | head -n 1500 | xargs /usr/local/bin/real-cp -p -t "$dst")
	kill -KILL 0
fi
exec "/usr/local/bin/real-${0##*/}" "$@"
)";

constexpr unsigned long long kVolumeBytes = 64ull << 20;
constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char *kBootDevice = "/dev/quorboot2";

} // namespace

// Cases named "BootDevice" run on a system that boots from a loop-backed boot
// partition, with the kernel's skip flag for the boot loader (unless named
// "BootLoader") and a clock that
// runs fifty times faster through the waits between lock and unlock.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	const bool bootDevice = test.find("BootDevice") != std::string::npos;
	if (bootDevice) {
		fakemtd::Preload(box, kFaketime);
		box.SetEnv("FAKETIME", "+0 x50");
		box.SetKernel("quor_dyn_module", "1\n");
		box.SetKernel("quor_install_flag", "");
		box.AddTool(QUOR_SYSTEM_DUMP_TOOL, "#!/bin/sh\nexit 0\n");
		const bool bootLoader = test.find("BootLoader") != std::string::npos;
		box.WriteFile("/run/fixture/cmdline", bootLoader ? "console=ttyS0,115200 root=/dev/md0 rw\n"
								 : "console=ttyS0,115200 skip_uboot_upd root=/dev/md0 rw\n");
		box.BindReadOnly(box.HostPath("/run/fixture/cmdline"), "/proc/cmdline");
		if (harness::LoopDevicesAvailable()) {
			std::string image = box.HostPath("/run/quorboot2.img");
			if (harness::MakeExtImage(image, "ext2", 8))
				box.AttachImage(image, kBootDevice);
		}
	} else {
		fakemtd::Preload(box);
	}
	const bool emmc = test.find("Emmc") != std::string::npos;
	if (emmc && harness::LoopDevicesAvailable()) {
		std::string image = box.HostPath("/run/sda4.img");
		if (harness::MakeExtImage(image, "ext2", 8))
			box.AttachImage(image, kEmmcDevice);
	}
	// Without /initrd the program takes itself for the network installer.
	if (test.find("NetworkInstall") != std::string::npos)
		box.SetInitrd(false);
	const std::string wrapper = boottest::kCksumWrapper;
	box.AddTool("/usr/bin/cksum", kArchiveCksumFails + wrapper.substr(wrapper.find('\n') + 1));
	box.AddTool(QUOR_SFDISK, kFakeSfdisk);
	box.AddTool("/bin/mount", emmc ? kEmmcMount : kFakeMount);
	box.AddTmpfs("/volume1", kVolumeBytes);
	if (test.find("Sweep") != std::string::npos || test.find("AcrossVolumes") != std::string::npos ||
	    test.find("TakenOver") != std::string::npos)
		box.AddTmpfs("/volume2", kVolumeBytes);
	if (test.find("CopyCut") != std::string::npos) {
		box.AddTool("/bin/mv", kCuttingCopy);
		box.AddTool("/bin/cp", kCuttingCopy);
		box.BindReadOnly("/usr/bin/mv", "/usr/local/bin/real-mv");
		box.BindReadOnly("/usr/bin/cp", "/usr/local/bin/real-cp");
	}
	// The service trees.
	box.AddTmpfs("/usr/quor/etc", 16ull << 20);
}

namespace {

using harness::ReadText;
using harness::WriteText;

constexpr const char *kVolume = "/volume1";
constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kProgram = "/volume1/upd@te/updater";
constexpr const char *kUnique = "quor_x86_ts-x53";
constexpr const char *kUpdateLog = "/var/log/quorupdate.log";
constexpr const char *kCongratulations =
	"Congratulations!! The update has been completed!! Do configupdate when next bootup.";

using Pairs = std::map<std::string, std::string>;

const Pairs kPatchVersion = {
	{"majorversion", "6"},	   {"minorversion", "3"},	  {"buildphase", "0"},
	{"productversion", "6.3"}, {"buildnumber", "8100"},	  {"unique", kUnique},
	{"extractsize", "10240"},  {"packageextractsize", "1024"}, {"indexdbextractsize", "0"},
	{"quorhdpackimgextractsize", "0"},
};
const Pairs kSystemVersion = {
	{"majorversion", "6"}, {"minorversion", "2"}, {"buildphase", "0"}, {"productversion", "6.2"}, {"buildnumber", "7400"},
};

void WriteKeys(const std::string &path, const Pairs &pairs)
{
	std::string text;
	for (const auto &[k, v] : pairs)
		text += k + "=\"" + v + "\"\n";
	WriteText(path, text);
}

using flashtest::FisEntry;
using flashtest::kEb;
using flashtest::kParts;
using flashtest::Part;

// Every file under root (path: content), the directory skip left out.
std::map<std::string, std::string> Tree(const std::string &root, const std::string &skip = "")
{
	std::map<std::string, std::string> files;
	std::error_code ec;
	for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
	     it.increment(ec)) {
		if (!skip.empty() && it->path() == skip) {
			it.disable_recursion_pending();
			continue;
		}
		if (it->is_regular_file())
			files[it->path().string()] = ReadText(it->path().string());
		else if (it->is_directory())
			files[it->path().string() + "/"] = "";
	}
	return files;
}

// What a run must leave alone or put back.
struct Installed {
	std::vector<std::string> flash; // each device's bytes, in kParts order
	std::string version;
	std::map<std::string, std::string> settings; // /etc.defaults
	std::map<std::string, std::string> volume;   // /volume1 but the patch directory
};

Installed Snapshot()
{
	Installed s;
	for (const auto &p : kParts)
		s.flash.push_back(fakemtd::Contents(p.device));
	s.version = ReadText("/etc.defaults/VERSION");
	s.settings = Tree("/etc.defaults");
	s.volume = Tree(kVolume, kPatchDir);
	return s;
}

void ExpectUntouched(const Installed &before)
{
	Installed now = Snapshot();
	for (size_t i = 0; i < std::size(kParts); ++i)
		EXPECT_TRUE(now.flash[i] == before.flash[i]) << kParts[i].device << " changed";
	EXPECT_EQ(now.version, before.version);
	EXPECT_EQ(now.settings, before.settings);
	EXPECT_EQ(now.volume, before.volume);
	for (const char *name : {"QuorUpgrade.tar", "QuorUpgrade.tar.gz", "QuorUpgradePackages", "checksum.quor"})
		EXPECT_FALSE(fs::exists(std::string(kVolume) + "/" + name)) << name;
}

// An installed system at build 7400 on a roomy disk, its flash, and a patch
// for build 8100 in /volume1/upd@te with the program itself.
void SetUpAppliance()
{
	fs::remove(kUpdateLog);
	WriteKeys("/etc.defaults/VERSION", kSystemVersion);
	WriteKeys("/etc.defaults/quorinfo.conf", {{"unique", kUnique}});
	WriteText("/tmp/sfdisk.1", "/dev/sda1 2048 4982783 4980736 83 Linux\n");
	WriteText("/tmp/sfdisk.3", "/dev/sda3 9000000 9999999 1000000 83 Linux\n");

	std::vector<fakemtd::Device> layout;
	for (const auto &p : kParts)
		layout.push_back({p.device, p.name, p.base, p.size, kEb});
	fakemtd::Install(layout);
	std::string dir;
	for (const auto &p : kParts)
		dir += FisEntry(p);
	unsigned seed = 100;
	for (const auto &p : kParts)
		fakemtd::Write(p.device, strcmp(p.name, "FIS directory") ? harness::PseudoBytes(p.datalen, seed++) : dir);

	fs::create_directories(kPatchDir);
	fs::copy_file(UPDATER_BIN, kProgram, fs::copy_options::overwrite_existing);
	chmod(kProgram, 0755);
	WriteKeys(std::string(kPatchDir) + "/VERSION", kPatchVersion);
	WriteText(std::string(kPatchDir) + "/RedBoot.msys", fakemtd::Contents("/dev/mtd0").substr(0, kParts[0].datalen));
	WriteText(std::string(kPatchDir) + "/zImage", harness::PseudoBytes(300000, 11));
	WriteText(std::string(kPatchDir) + "/rd.bin", harness::PseudoBytes(200000, 12));
	WriteText(std::string(kPatchDir) + "/packages/base.qpkg", "package");
	WriteText("/tmp/src/etc/text", harness::PseudoText(300 * 1024, 7));
	ASSERT_EQ(system("tar -cf /tmp/expected.tar -C /tmp/src . && xz -c /tmp/expected.tar > "
			 "/volume1/upd@te/hda1.tgz"),
		  0);
	fakemtd::ClearJournal();
}

// Runs the program from dir as argv[0] names it; its exit status.
int RunUpdater(const std::string &dir, const std::string &argv0, const std::vector<std::string> &args)
{
	std::vector<char *> argv = harness::ExecArgv(argv0.c_str(), args);
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0)
			_exit(126);
		execv(argv0.c_str(), argv.data());
		_exit(127);
	}
	int status = 0;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The progress records in the order written ("A:10").
std::vector<std::string> Records()
{
	std::vector<std::string> out;
	for (const auto &c : fakemtd::Journal()) {
		if (c.op != "progress" || c.progress.empty())
			continue;
		size_t second = c.progress.find(':', 2);
		out.push_back(c.progress.substr(0, second));
	}
	return out;
}

std::string Join(const std::vector<std::string> &v)
{
	std::string s;
	for (const auto &x : v)
		s += x + " ";
	return s;
}

bool UpdateLogHas(const std::string &text)
{
	return ReadText(kUpdateLog).find(text) != std::string::npos;
}

// A failed run says so in both logs, and never says it succeeded first.
void ExpectFailureMessage(harness::LogCapture &log, int err)
{
	std::string text = "Failed to accomplish the update! (errno = " + std::to_string(err) + ")";
	EXPECT_TRUE(log.Has(text)) << text;
	std::string updateLog = ReadText(kUpdateLog);
	EXPECT_NE(updateLog.find(text), std::string::npos) << updateLog;
	EXPECT_FALSE(log.Has(kCongratulations));
	EXPECT_EQ(updateLog.find(kCongratulations), std::string::npos) << updateLog;
}

// ---------------------------------------------------------------------------
// A patch the analyse step refuses: one record, the error number as exit
// status, and nothing of the installed system touched.

struct RefusedCase {
	const char *name;
	Pairs changes; // patch VERSION keys replaced; a key "-" drops the file
	int err;
	const char *extramsg; // nullptr: no message file
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
	*os << c.name;
}

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, LeavesTheSystemAsItWas)
{
	const RefusedCase &c = GetParam();
	SetUpAppliance();
	Pairs version = kPatchVersion;
	for (const auto &[k, v] : c.changes)
		version[k] = v;
	if (c.changes.count("-"))
		fs::remove(std::string(kPatchDir) + "/VERSION");
	else
		WriteKeys(std::string(kPatchDir) + "/VERSION", version);
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, {}), c.err);

	EXPECT_EQ(Join(Records()), "A:-" + std::to_string(c.err) + " ");
	ExpectUntouched(before);
	ExpectFailureMessage(log, c.err);
	EXPECT_TRUE(log.HasPrefix("fail to analyze, error = " + std::to_string(c.err) + ", "));
	// The kernel here has no buffer call: taken never, given back once.
	EXPECT_TRUE(log.HasPrefix("fail to malloc mtd driver buffer, error = 38, "));
	if (c.extramsg) {
		EXPECT_NE(ReadText(UPDT_SZF_MESSAGE).find(c.extramsg), std::string::npos) << ReadText(UPDT_SZF_MESSAGE);
	}
	EXPECT_TRUE(fs::exists(kPatchDir)) << "the patch directory stays";
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, Refused,
	testing::Values(RefusedCase{"NoVersion", {{"-", ""}}, 7, nullptr},
			RefusedCase{"OtherUnique", {{"unique", "quor_arm_ts-x31"}}, 12, nullptr},
			RefusedCase{"SameBuild", {{"buildnumber", "7400"}}, 10, nullptr},
			RefusedCase{"ExtractSizeTooBig",
				    {{"extractsize", "4000000"}},
				    16,
				    "System volume is insufficient to extract upgrade patch"}),
	[](const testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Runs that install.

struct SuccessCase {
	const char *name;
	const char *dir;   // where the program is started
	const char *argv0; // how it is named
	std::vector<std::string> args;
	const char *final = "R:0";
};

void PrintTo(const SuccessCase &c, std::ostream *os)
{
	*os << c.name;
}

class Installs : public testing::TestWithParam<SuccessCase> {};

TEST_P(Installs, FlashSystem)
{
	const SuccessCase &c = GetParam();
	SetUpAppliance();
	const std::string zImage = ReadText(std::string(kPatchDir) + "/zImage");
	const std::string rdBin = ReadText(std::string(kPatchDir) + "/rd.bin");
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");

	ASSERT_EQ(RunUpdater(c.dir, c.argv0, c.args), 0);

	std::vector<std::string> r = Records();
	std::string all = Join(r);
	ASSERT_GE(r.size(), 10u) << all;
	EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 4),
		  (std::vector<std::string>{"A:10", "P:0", "P:10", "P:20"}))
		<< all;
	EXPECT_NE(all.find(" P:30 P:35 "), std::string::npos) << all;
	EXPECT_NE(all.find(" P:60 "), std::string::npos) << all;
	EXPECT_NE(all.find(" P:100 C:0 "), std::string::npos) << all;
	EXPECT_EQ(std::vector<std::string>(r.end() - 3, r.end()), (std::vector<std::string>{"C:100", c.final, c.final}))
		<< all;

	EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == zImage + std::string(0x100000 - zImage.size(), '\xff'));
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == rdBin + std::string(0x100000 - rdBin.size(), '\xff'));
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == before.flash[0]);
	EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
	EXPECT_EQ(harness::SplitLines(ReadText("/volume1/checksum.quor")).size(), 1u);
	EXPECT_TRUE(fs::exists("/volume1/QuorUpgradePackages/base.qpkg"));
	EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
	EXPECT_TRUE(log.Has(kCongratulations));
	EXPECT_TRUE(UpdateLogHas(kCongratulations));
	EXPECT_FALSE(log.Has("Failed to accomplish the update!"));
	EXPECT_EQ(ReadText("/etc.defaults/VERSION"), before.version);
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, Installs,
	testing::Values(SuccessCase{"ByAbsolutePath", "/", kProgram, {"-x"}},
			// A relative path names the patch directory only from where it started.
			SuccessCase{"ByRelativePathFromTheVolume", kVolume, "upd@te/updater", {"-x"}},
			SuccessCase{"ByBareNameInTheVolumesPatchDir", kPatchDir, "updater", {"-x"}},
			SuccessCase{"FinalLetterS", "/", kProgram, {"-x", "-s"}, "S:0"}),
	[](const testing::TestParamInfo<SuccessCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The small update (-r): only the unique decides; no archive, the volume's SAS
// firmware tool replaced.

TEST(FullRun, SmallUpdate)
{
	struct {
		const char *name;
		const char *unique; // of the patch, nullptr: no VERSION at all
		int err;
		const char *last;
	} cases[] = {
		{"same unique in other case", "QUOR_X86_TS-X53", 0, "R:0"},
		{"other unique", "quor_arm_ts-x31", 12, "A:-12"},
		{"no VERSION", nullptr, 12, "A:-12"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUpAppliance();
		fs::remove_all("/volume1/sas_fw_upgrade_tool");
		WriteText("/volume1/sas_fw_upgrade_tool/old", "old tool");
		WriteText(std::string(kPatchDir) + "/sas_fw_upgrade_tool/new", "new tool");
		if (c.unique)
			WriteText(std::string(kPatchDir) + "/VERSION", std::string("unique=\"") + c.unique + "\"\n");
		else
			fs::remove(std::string(kPatchDir) + "/VERSION");
		Installed before = Snapshot();
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(RunUpdater("/", kProgram, {"-r", kVolume}), c.err);

		std::vector<std::string> r = Records();
		ASSERT_FALSE(r.empty());
		EXPECT_EQ(r.back(), c.last) << Join(r);
		EXPECT_FALSE(fs::exists("/volume1/QuorUpgrade.tar"));
		EXPECT_FALSE(fs::exists("/volume1/QuorUpgrade.tar.gz"));
		if (c.err == 0) {
			EXPECT_EQ(Join(std::vector<std::string>(r.end() - 4, r.end())), "C:0 C:100 R:0 R:0 ");
			EXPECT_EQ(ReadText("/volume1/sas_fw_upgrade_tool/new"), "new tool");
		} else {
			EXPECT_EQ(r.size(), 1u) << Join(r);
			EXPECT_TRUE(log.Has("fail to analyze smallupdate Unique"));
			EXPECT_EQ(ReadText("/volume1/sas_fw_upgrade_tool/old"), "old tool");
			ExpectUntouched(before);
			ExpectFailureMessage(log, c.err);
		}
		fakemtd::ClearJournal();
	}
}

// ---------------------------------------------------------------------------
// Failures after something was written: the flash goes back byte for byte.

struct RollBackCase {
	const char *name;
	std::vector<std::string> args;
	const char *faults; // injected before the run
	bool corruptArchive;
	int err;
	const char *last;  // last record
	const char *logged;
	const char *setting = nullptr; // a line added to the system settings
	bool noFlash = false;          // the patch skips the flash phase
};

void PrintTo(const RollBackCase &c, std::ostream *os)
{
	*os << c.name;
}

class RollsBack : public testing::TestWithParam<RollBackCase> {};

TEST_P(RollsBack, FlashAsBefore)
{
	const RollBackCase &c = GetParam();
	SetUpAppliance();
	if (c.corruptArchive)
		WriteText(std::string(kPatchDir) + "/hda1.tgz", "\xFD" "7zXZ not really" + harness::PseudoText(5000, 3));
	if (c.setting)
		WriteText("/etc.defaults/quorinfo.conf", ReadText("/etc.defaults/quorinfo.conf") + c.setting + "\n");
	if (c.noFlash)
		WriteText(std::string(kPatchDir) + "/noflashupdate", "");
	Installed before = Snapshot();
	if (c.faults)
		fakemtd::SetFaults(c.faults);
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, c.args), c.err);

	fakemtd::SetFaults("");
	std::vector<std::string> r = Records();
	ASSERT_FALSE(r.empty());
	EXPECT_EQ(r.back(), c.last) << Join(r);
	EXPECT_EQ(r.front(), c.noFlash ? "C:0" : "A:10") << Join(r);
	ExpectUntouched(before);
	ExpectFailureMessage(log, c.err);
	EXPECT_TRUE(log.Has(c.logged)) << c.logged;
	EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, RollsBack,
	testing::Values(RollBackCase{"FlashWriteFails", {}, "write /dev/mtd1 1 EIO; write /dev/mtd1 2 EIO; write /dev/mtd1 3 EIO", false, 20, "P:-20",
				     "fail to patch new binaries!!"},
			RollBackCase{"CorruptArchive", {"-x"}, nullptr, true, 26, "C:-26",
				     "Fail to move/extract hda1 and packages!!"},
			// Nothing was written to roll back; what the archive step left goes all the same.
			RollBackCase{"CorruptArchiveWithoutFlash", {"-x"}, nullptr, true, 26, "C:-26",
				     "Fail to move/extract hda1 and packages!!", nullptr, true},
			// The root partition cannot be mounted here: the recovery copy fails,
			// which only a dual-head system counts.
			RollBackCase{"RecoveryCopyFailsOnDualHead", {"-x"}, nullptr, false, 61, "C:-61",
				     "Failed to backup image", "support_dual_head=\"yes\""}),
	[](const testing::TestParamInfo<RollBackCase> &info) { return std::string(info.param.name); });

// zImage outgrew its partition and the blocks would come from rd.gz, whose
// image the patch lacks: the writing refuses before any device call, and the
// roll-back has nothing to put back.
TEST(FullRun, RefusedPlanRollsNothingBack)
{
	SetUpAppliance();
	WriteText(std::string(kPatchDir) + "/zImage", harness::PseudoBytes(0x120000, 13));
	fs::remove(std::string(kPatchDir) + "/rd.bin");
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, {}), 20);

	std::vector<std::string> r = Records();
	ASSERT_FALSE(r.empty());
	EXPECT_EQ(r.back(), "P:-20") << Join(r);
	EXPECT_TRUE(log.Has("fail to patch new binaries!!"));
	for (const auto &c : fakemtd::Journal()) {
		for (const char *op : {"resize", "unlock", "erase", "write", "fismodify"}) {
			EXPECT_NE(c.op, op) << op << " on " << c.device;
		}
	}
	ExpectUntouched(before);
	ExpectFailureMessage(log, 20);
}

// ---------------------------------------------------------------------------
// A failed run on the installed build 7135 takes the upgrade reason back from
// its package services, and only from them; other builds keep it.

TEST(FullRun, UpgradeReasonResetOnlyOnBuild7135)
{
	const std::string pkgRunTime = "/run/quorservice/service/pkg.cfg";
	const std::string plainRunTime = "/run/quorservice/service/plain.cfg";
	const std::string base = R"({"auto_start":"yes","init_job_map":{"upstart":["j"]}})";
	const std::string both = R"({"custom":["zms-upgrade","other"]})";
	struct {
		const char *build;
		bool reset;
		const char *logged;
	} cases[] = {
		{"7135", true, "Start reset reason for v.7135 "},
		{"7134", false, "No need to reset reason for v.7134 "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.build);
		SetUpAppliance();
		Pairs system = kSystemVersion;
		system["buildnumber"] = c.build;
		WriteKeys("/etc.defaults/VERSION", system);
		WriteText("/usr/quor/etc/quorservice.d/pkg.cfg", base.substr(0, base.size() - 1) + R"(,"is_package":"yes"})");
		WriteText("/usr/quor/etc/quorservice.d/plain.cfg", base);
		WriteText(pkgRunTime, both);
		WriteText(plainRunTime, both);
		fs::remove(UPDT_SZF_MESSAGE);
		Installed before = Snapshot();
		harness::LogCapture log("/dev/log");

		// Builds up to 7320 must first go to an intermediate release.
		EXPECT_EQ(RunUpdater("/", kProgram, {}), 20);

		EXPECT_EQ(Join(Records()), "A:-20 ");
		EXPECT_TRUE(log.Has(c.logged)) << c.logged;
		EXPECT_NE(ReadText(UPDT_SZF_MESSAGE).find("extramsg="), std::string::npos);
		ExpectFailureMessage(log, 20);
		if (c.reset)
			EXPECT_EQ(ReadText(pkgRunTime), "{\n  \"custom\":[\n    \"other\"\n  ]\n}");
		else
			EXPECT_EQ(ReadText(pkgRunTime), both);
		EXPECT_EQ(ReadText(plainRunTime), both);
		ExpectUntouched(before);
		// The reset comes before the failure message.
		std::vector<harness::LogEntry> entries = log.Entries();
		auto at = [&](const std::string &text) {
			for (size_t i = 0; i < entries.size(); ++i)
				if (entries[i].message.find(text) != std::string::npos)
					return static_cast<long>(i);
			return -1L;
		};
		EXPECT_LT(at(c.logged), at("Failed to accomplish the update!"));
		fakemtd::ClearJournal();
	}
}

// ---------------------------------------------------------------------------
// Group mode with a patch that skips the flash: no analyse, no flash, and a
// copy phase of two records.

TEST(FullRun, GroupWithoutFlash)
{
	SetUpAppliance();
	WriteText(std::string(kPatchDir) + "/noflashupdate", "");
	// Group mode asks nothing of the patch's identity.
	fs::remove(std::string(kPatchDir) + "/VERSION");
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, {"-g"}), 0);

	EXPECT_EQ(Join(Records()), "C:0 C:100 R:0 R:0 ");
	ExpectUntouched(before);
	EXPECT_TRUE(log.Has("==== Skip flash update ===="));
	EXPECT_TRUE(log.Has(kCongratulations));
	EXPECT_TRUE(UpdateLogHas(kCongratulations));
}

// The patch's own tool runs with the patch directory (a name of it that holds
// in the tool's process) and the volume; its failure is only logged. The
// kernel here has no buffer call: the take and the release each log it, and
// the run still succeeds.
TEST(FullRun, PatchToolAndMissingBufferCall)
{
	struct {
		const char *name;
		int toolExit; // -1: no tool in the patch
	} cases[] = {{"tool succeeds", 0}, {"tool fails", 3}, {"no tool", -1}};
	const std::string tool = std::string(kPatchDir) + "/updater_manutil";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUpAppliance();
		fs::remove("/tmp/tool.args");
		if (c.toolExit >= 0) {
			WriteText(tool, "#!/bin/sh\necho \"$(cd -P -- \"$1\" && pwd -P) $2\" > /tmp/tool.args\nexit " +
						std::to_string(c.toolExit) + "\n");
			chmod(tool.c_str(), 0755);
		}
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(RunUpdater("/", kProgram, {"-x"}), 0);

		EXPECT_EQ(Records().back(), "R:0") << Join(Records());
		if (c.toolExit >= 0) {
			EXPECT_EQ(ReadText("/tmp/tool.args"), std::string(kPatchDir) + " " + kVolume + "\n");
			EXPECT_TRUE(log.Has("updater_manutil exist, execute updater_manutil"));
		} else {
			EXPECT_FALSE(fs::exists("/tmp/tool.args"));
			EXPECT_FALSE(log.HasPrefix("updater_manutil exist"));
		}
		EXPECT_EQ(log.HasPrefix("Fail to execute "), c.toolExit > 0);
		int buffer = 0;
		for (const auto &e : log.Entries())
			if (harness::StripSourcePrefix(e.message).rfind("fail to malloc mtd driver buffer, error = 38, ", 0) == 0)
				++buffer;
		EXPECT_EQ(buffer, 2);
		fakemtd::ClearJournal();
		fs::remove(tool);
	}
}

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
// A system that boots from a boot device: the boot images go to its boot
// partition, verified against the patch's manifest.

const char *const kLook = "/run/look";

std::map<std::string, std::string> BootPartition(const char *device = kBootDevice)
{
	fs::create_directories(kLook);
	if (mount(device, kLook, "ext2", 0, nullptr) != 0)
		return {{"mount failed", device}};
	auto files = boottest::Files(kLook);
	umount(kLook);
	return files;
}

void SetBootPartition(const std::map<std::string, std::string> &files, const char *device = kBootDevice)
{
	fs::create_directories(kLook);
	ASSERT_EQ(mount(device, kLook, "ext2", 0, nullptr), 0);
	for (const auto &[name, content] : files)
		WriteText(std::string(kLook) + "/" + name, content);
	umount(kLook);
}

std::string NewBootImage(const std::string &name)
{
	return "new " + name + std::string(3000, 'n');
}

const std::map<std::string, std::string> kOldBootImages = {
	{"hda1.tgz", "old hda1"}, {"indexdb.txz", "old indexdb"}, {"checksum.quor", "old\n"}};

// Two new boot images in the patch (hda1.tgz is there already) and the
// manifest lines of all three.
void WritePatchBootImages()
{
	for (const char *name : {"indexdb.txz", "quorhdpack_img.txz"})
		WriteText(std::string(kPatchDir) + "/" + name, NewBootImage(name));
	std::string manifest;
	for (const char *name : {"quorhdpack_img.txz", "indexdb.txz", "hda1.tgz"})
		manifest += boottest::ManifestLine(kPatchDir, name) + "\n";
	WriteText(std::string(kPatchDir) + "/checksum.quor", manifest);
}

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

// The appliance of SetUpAppliance, booting from eMMC, with the boot images in the patch.
void SetUpEmmcAppliance()
{
	SetUpAppliance();
	WriteText("/etc.defaults/quorinfo.conf",
		  ReadText("/etc.defaults/quorinfo.conf") + "support_emmc_boot=\"yes\"\n");
	SetBootPartition(kOldBootImages, kEmmcDevice);
	WritePatchBootImages();
	fakemtd::ClearJournal();
}

// The flash system, with its boot images on eMMC or not.
void SetUpApplianceOf(bool emmc)
{
	if (emmc)
		SetUpEmmcAppliance();
	else
		SetUpAppliance();
}

// What an uninterrupted run leaves: new images on flash (and eMMC), the
// archive on the volume, no flash backup.
void ExpectInstalled(const Installed &before, bool emmc)
{
	const std::string zImage = ReadText(std::string(kPatchDir) + "/zImage");
	const std::string rdBin = ReadText(std::string(kPatchDir) + "/rd.bin");
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == zImage + std::string(0x100000 - zImage.size(), '\xff'));
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == rdBin + std::string(0x100000 - rdBin.size(), '\xff'));
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == before.flash[0]);
	EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
	EXPECT_EQ(harness::SplitLines(ReadText("/volume1/checksum.quor")).size(), 1u);
	EXPECT_TRUE(fs::exists("/volume1/QuorUpgradePackages/base.qpkg"));
	EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
	EXPECT_EQ(ReadText("/etc.defaults/VERSION"), before.version);
	if (emmc) {
		auto now = BootPartition(kEmmcDevice);
		EXPECT_TRUE(now["indexdb.txz"] == NewBootImage("indexdb.txz"));
		EXPECT_TRUE(now["quorhdpack_img.txz"] == NewBootImage("quorhdpack_img.txz"));
		EXPECT_TRUE(now["hda1.tgz"] == ReadText(std::string(kPatchDir) + "/hda1.tgz"));
	}
}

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
// kill -9 in the middle of a run: the backups still hold what was installed,
// and the same command started again finishes the job.

// Where a record stands in a run: letters in their order, then the value.
int Rank(const std::string &record)
{
	static const std::string letters = "APCRS";
	size_t letter = record.empty() ? std::string::npos : letters.find(record[0]);
	if (letter == std::string::npos || record.size() < 3 || record[1] != ':')
		return -1;
	return static_cast<int>(std::min<size_t>(letter, 3)) * 1000 + atoi(record.c_str() + 2);
}

// The progress record as the file holds it now ("P:66"), read past the
// stand-in so that looking leaves no journal line.
std::string ProgressNow()
{
	int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, UPDT_SZF_PROGRESS, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (fd < 0)
		return "";
	char buf[64];
	long n = syscall(SYS_read, fd, buf, sizeof(buf) - 1);
	syscall(SYS_close, fd);
	std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
	return text.substr(0, text.find(':', 2));
}

// The program started under ptrace, stopped before its exec; its own process
// group, so that a kill takes its helpers too.
pid_t StartTraced(const std::vector<std::string> &args, const std::string &program = kProgram)
{
	std::vector<char *> argv = harness::ExecArgv(program.c_str(), args);
	// LeakSanitizer stops the threads it checks with ptrace, which a traced
	// process cannot: under it the program (and every process it forks) would
	// abort at exit instead of ending as the case has it.
	std::vector<std::string> env;
	for (char **e = environ; *e; ++e)
		if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
			env.emplace_back(*e);
	const char *asan = getenv("ASAN_OPTIONS");
	env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
	std::vector<char *> envp;
	for (auto &e : env)
		envp.push_back(e.data());
	envp.push_back(nullptr);
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	setpgid(0, 0);
	if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || chdir("/") != 0)
		_exit(126);
	raise(SIGSTOP);
	execve(program.c_str(), argv.data(), envp.data());
	_exit(127);
}

// Stray helpers of the run go with it; its end status in *status.
void EndTraced(pid_t pid, int *status)
{
	kill(-pid, SIGKILL);
	while (waitpid(pid, status, 0) == pid && !WIFEXITED(*status) && !WIFSIGNALED(*status)) {
	}
}

// Starts the program from / with args (-x unless told) under ptrace and stops
// it at each of its system calls; the first call made once stop() holds gets
// the program SIGKILLed. True when it died so.
bool RunKilledWhen(const std::function<bool()> &stop, const std::vector<std::string> &args = {"-x"})
{
	const pid_t pid = StartTraced(args);
	if (pid < 0)
		return false;
	int status = 0;
	bool killed = false;
	if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
	    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) == 0) {
		int deliver = 0;
		while (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) == 0) {
			if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
				break;
			const int sig = WSTOPSIG(status);
			const bool traceStop = sig == (SIGTRAP | 0x80) || (sig == SIGTRAP && (status >> 16) != 0);
			deliver = traceStop ? 0 : sig;
			if (traceStop && stop()) {
				killed = kill(pid, SIGKILL) == 0;
				break;
			}
		}
	}
	if (!killed)
		kill(pid, SIGKILL);
	EndTraced(pid, &status);
	return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Killed once a record at or past `after` stands in the progress file.
bool RunKilledAfter(const std::string &after, const std::vector<std::string> &args = {"-x"})
{
	const int target = Rank(after);
	return RunKilledWhen([target] { return Rank(ProgressNow()) >= target; }, args);
}

// The stand-in's journal as it stands, read past the stand-in.
std::string JournalText()
{
	int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, fakemtd::kJournal, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (fd < 0)
		return "";
	std::string text;
	char buf[65536];
	for (long n; (n = syscall(SYS_read, fd, buf, sizeof(buf))) > 0;)
		text.append(buf, static_cast<size_t>(n));
	syscall(SYS_close, fd);
	return text;
}

// Killed once the stand-in journaled a line starting with `call` ("erase\t/dev/mtd1\t").
bool RunKilledAtCall(const std::string &call)
{
	return RunKilledWhen([call] {
		const std::string text = JournalText();
		return text.rfind(call, 0) == 0 || text.find("\n" + call) != std::string::npos;
	});
}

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

constexpr const char *kZImageWritesFail = "write /dev/mtd1 1 EIO; write /dev/mtd1 2 EIO; write /dev/mtd1 3 EIO";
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

// ---------------------------------------------------------------------------
// A patch whose archive is moved, not unpacked: the volume lacks the room.
// Once a run has finished, its moved files are the volume's upgrade set for
// the next start; a later run that does not redo its archive step (killed
// early, failing early, a group run) leaves them there. A group run after a
// run stopped after its moves puts that run's set in place: it is the one
// that finishes.

constexpr const char *kTooLargeToUnpack = "60000"; // KB, more than the volume holds

// The staging directory a run left on volume (its set, not yet in place), or
// "" when there is none.
std::string Staging(const std::string &volume = kVolume)
{
	std::error_code ec;
	for (const auto &e : fs::directory_iterator(volume, ec))
		if (e.path().filename().string().rfind("QuorUpgradeStaging.", 0) == 0)
			return e.path().string();
	return "";
}

// The patch of SetUpAppliance with an archive the volume cannot hold unpacked;
// its hda1.tgz bytes.
std::string MovedArchivePatch(const std::string &dir, const char *build, const std::string &indexdb)
{
	Pairs version = kPatchVersion;
	version["extractsize"] = kTooLargeToUnpack;
	version["buildnumber"] = build;
	WriteKeys(dir + "/VERSION", version);
	WriteText(dir + "/indexdb.txz", indexdb);
	return ReadText(dir + "/hda1.tgz");
}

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
				    kPatchDir + " again to finish it, nothing is changed; its last run: " + kProgram));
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

void WriteNewerPatch(const std::string &dir, bool moved, const std::string &build);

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

// ---------------------------------------------------------------------------
// The volume's upgrade set, what the next start installs, is whole at every
// moment: a run builds its own aside and puts it in place of the finished
// run's only once it has finished itself. A run that fails leaves the finished
// run's set as it was; a newer patch's set replaces the older one whole.

constexpr const char *kSetNames[] = {"QuorUpgrade.tar",	       "QuorUpgrade.tar.gz",	 "checksum.quor",
				     "QuorUpgradePackages",    "QuorUpgradeIndexdb.txz", "QuorUpgradeQuorhdpackImg.txz",
				     "sas_fw_upgrade_tool"};

// The set under its final names on volume, path: content.
std::map<std::string, std::string> SetOn(const std::string &volume = kVolume)
{
	std::map<std::string, std::string> files;
	for (const char *name : kSetNames) {
		const std::string path = volume + "/" + name;
		std::error_code ec;
		const fs::file_status st = fs::symlink_status(path, ec);
		if (fs::is_directory(st)) {
			files[path + "/"] = "";
			files.merge(Tree(path));
		} else if (fs::exists(st)) {
			files[path] = ReadText(path);
		}
	}
	return files;
}

// The paths that differ between two sets (not their bytes, which may be large).
std::string SetDifferences(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b)
{
	std::string d;
	for (const auto &[path, content] : a)
		if (!b.count(path))
			d += path + " gone; ";
		else if (b.at(path) != content)
			d += path + " changed; ";
	for (const auto &[path, content] : b)
		if (!a.count(path))
			d += path + " new; ";
	return d;
}

// A newer patch, build 8200 unless told, in dir (with the program when it has
// none): its own kernel, archive, packages and indexdb.txz; with moved an
// archive the volume cannot hold unpacked. /tmp/expected.tar: its archive
// unpacked.
void WriteNewerPatch(const std::string &dir, bool moved, const std::string &build = "8200")
{
	if (!fs::exists(dir + "/updater")) {
		fs::create_directories(dir);
		fs::copy_file(UPDATER_BIN, dir + "/updater", fs::copy_options::overwrite_existing);
		chmod((dir + "/updater").c_str(), 0755);
		fs::copy_file(std::string(kPatchDir) + "/RedBoot.msys", dir + "/RedBoot.msys",
			      fs::copy_options::overwrite_existing);
	}
	Pairs version = kPatchVersion;
	version["buildnumber"] = build;
	if (moved)
		version["extractsize"] = kTooLargeToUnpack;
	WriteKeys(dir + "/VERSION", version);
	// Bytes of each build's own: 8200's from 21, 8300's from 31.
	const unsigned seed = 21 + static_cast<unsigned>(std::stoul(build) - 8200) / 10;
	WriteText(dir + "/zImage", harness::PseudoBytes(300000, seed));
	WriteText(dir + "/rd.bin", harness::PseudoBytes(200000, seed + 1));
	fs::remove_all(dir + "/packages");
	WriteText(dir + "/packages/base.qpkg", "package of " + build);
	WriteText(dir + "/indexdb.txz", "indexdb of " + build);
	fs::remove_all("/tmp/src");
	WriteText("/tmp/src/etc/text", harness::PseudoText(300 * 1024, seed + 2));
	ASSERT_EQ(system(("tar -cf /tmp/expected.tar -C /tmp/src . && xz -c /tmp/expected.tar > '" + dir +
			  "/hda1.tgz'").c_str()),
		  0);
}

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

// The stand-in's journal without the progress records: the device calls.
std::string DeviceCalls()
{
	std::string calls;
	for (const auto &c : fakemtd::Journal())
		if (c.op != "progress")
			calls += c.op + " " + c.device + "; ";
	return calls;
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

// ---------------------------------------------------------------------------
// Runs in a row on a system that boots from eMMC: the first one stopped at a
// point (or run to its end), then another run, sometimes a third. After every
// run that ends, the flash and the boot partition hold one whole system: the
// run's patch after a success, else the one they held before (the installed
// one, or what a finished run left), unless the run refused and changed
// nothing; no two directory entries share a byte; every file of every patch
// directory is there or on a volume; a finished run leaves the files it
// installs from on its volume, and they stay there until a later run
// finishes (a group run leaves the upgrade files where it found them); a
// backup left behind holds the installed system.

namespace sweep {

// A whole system as the flash and the eMMC boot partition hold it.
struct System {
	std::string name;
	std::string zImage, rdGz;		 // the two partitions' whole contents
	uint32_t zImageLength, rdGzLength;	 // their directory lengths
	uint32_t zImageBase, zImageSize;	 // their directory bounds
	uint32_t rdGzBase, rdGzSize;
	std::map<std::string, std::string> boot; // the boot partition's files
};

std::string Padded(const std::string &image, uint32_t size)
{
	return image.size() >= size ? image : image + std::string(size - image.size(), '\xff');
}

// The directory's entries up to its end.
std::vector<FisDirectoryEntry> Directory()
{
	std::vector<FisDirectoryEntry> entries;
	const std::string dir = fakemtd::Contents("/dev/mtd5");
	for (size_t off = 0; off + sizeof(FisDirectoryEntry) <= dir.size(); off += sizeof(FisDirectoryEntry)) {
		FisDirectoryEntry e;
		memcpy(&e, dir.data() + off, sizeof(e));
		if (static_cast<unsigned char>(e.name[0]) == 0xFF)
			break;
		entries.push_back(e);
	}
	return entries;
}

std::string EntryName(const FisDirectoryEntry &e)
{
	return std::string(e.name, strnlen(e.name, sizeof(e.name)));
}

constexpr const char *kVolumes[] = {"/volume1", "/volume2"};

// The system the case runs on: false, flash partitions and the eMMC boot
// partition; true, a boot device, whose boot partition holds the system's
// images and whose boot loader the run rewrites.
bool gBootDevice = false;

// The boot loader as the appliance was set up, and what each patch brings.
std::string gOldLoader;
std::vector<std::string> gLoaders;
constexpr uint32_t kLoaderSize = 0x10000;

// What the flash and boot partition hold now, as it is.
System Current(const std::string &name)
{
	// The boot loader is not part of the system: it is checked for itself.
	if (gBootDevice)
		return System{name, "", "", 0, 0, 0, 0, 0, 0, BootPartition(kBootDevice)};
	System s{name, fakemtd::Contents("/dev/mtd1"), fakemtd::Contents("/dev/mtd2"), 0, 0, 0, 0, 0, 0,
		 BootPartition(kEmmcDevice)};
	for (const FisDirectoryEntry &e : Directory()) {
		if (EntryName(e) == "zImage") {
			s.zImageLength = e.data_length;
			s.zImageBase = e.flash_base;
			s.zImageSize = e.size;
		} else if (EntryName(e) == "rd.gz") {
			s.rdGzLength = e.data_length;
			s.rdGzBase = e.flash_base;
			s.rdGzSize = e.size;
		}
	}
	return s;
}

std::string Hex(uint32_t v)
{
	char text[16];
	snprintf(text, sizeof(text), "0x%x", v);
	return text;
}

std::string Bounds(const System &s)
{
	return "zImage " + Hex(s.zImageBase) + "+" + Hex(s.zImageSize) + ", rd.gz " + Hex(s.rdGzBase) + "+" +
	       Hex(s.rdGzSize);
}

// The start of a file and its size, readable in a failure message.
std::string Shown(const std::string &content)
{
	std::string start = content.substr(0, 24);
	for (char &ch : start)
		if (ch < ' ' || ch > '~')
			ch = '.';
	return start + " of " + std::to_string(content.size()) + " bytes";
}

// A manifest's lines, in any order: a run writes those of the images it
// installs as it installs them.
std::vector<std::string> ManifestLines(const std::string &manifest)
{
	std::vector<std::string> lines = harness::SplitLines(manifest);
	std::sort(lines.begin(), lines.end());
	return lines;
}

// The lines of manifest for the images in boot.
std::string ManifestOf(const std::string &manifest, const std::map<std::string, std::string> &boot)
{
	std::string kept;
	for (const std::string &line : harness::SplitLines(manifest)) {
		const size_t name = line.find(' ', line.find(' ') + 1) + 1;
		const std::string image = line.substr(name, line.find(' ', name) - name);
		if (boot.count(image))
			kept += line + "\n";
	}
	return kept;
}

// What of b differs from a, for the failure message.
std::string Differences(const System &a, const System &b)
{
	std::string d;
	if (a.zImage != b.zImage)
		d += "zImage; ";
	if (a.rdGz != b.rdGz)
		d += "rd.gz; ";
	if (a.zImageLength != b.zImageLength || a.rdGzLength != b.rdGzLength)
		d += "directory lengths " + std::to_string(a.zImageLength) + "/" + std::to_string(a.rdGzLength) + " against " +
		     std::to_string(b.zImageLength) + "/" + std::to_string(b.rdGzLength) + "; ";
	if (Bounds(a) != Bounds(b))
		d += "directory bounds " + Bounds(a) + " against " + Bounds(b) + "; ";
	for (const auto &[name, content] : a.boot)
		if (!b.boot.count(name) || (name == "checksum.quor" ? ManifestLines(b.boot.at(name)) != ManifestLines(content)
								   : b.boot.at(name) != content))
			d += "boot " + name + (b.boot.count(name) ? " differs (" + Shown(b.boot.at(name)) + ", not " + Shown(content) + "); " : " missing; ");
	for (const auto &[name, content] : b.boot)
		if (!a.boot.count(name))
			d += "boot " + name + " extra; ";
	return d;
}

// The boot partition's files, its manifest included: a manifest that names
// another system's images would have the next start refuse them.
bool SameBoot(const System &a, const System &b)
{
	if (a.boot.size() != b.boot.size())
		return false;
	for (const auto &[name, content] : a.boot) {
		auto it = b.boot.find(name);
		if (it == b.boot.end() || (name == "checksum.quor" ? ManifestLines(it->second) != ManifestLines(content)
								  : it->second != content))
			return false;
	}
	return true;
}

bool SameSystem(const System &a, const System &b)
{
	return a.zImage == b.zImage && a.rdGz == b.rdGz && a.zImageLength == b.zImageLength &&
	       a.rdGzLength == b.rdGzLength && Bounds(a) == Bounds(b) && SameBoot(a, b);
}

// The boot loader is whole: the old one or one a patch brought, never half
// of one.
bool WholeBootLoader()
{
	if (!gBootDevice)
		return true;
	const std::string now = fakemtd::Contents("/dev/mtd0");
	bool whole = now == gOldLoader;
	for (const std::string &loader : gLoaders)
		whole = whole || now == Padded(loader, kLoaderSize);
	return whole;
}

// unreadable: the run could not read the boot loader's partition, and so
// could not put back the old one: its copy must be kept for a later run.
void ExpectWholeBootLoader(const std::string &after, bool unreadable)
{
	bool kept = false;
	for (const char *volume : kVolumes)
		kept = kept || ReadText(std::string(volume) + "/quorb@ckup/RedBoot.msys") == gOldLoader;
	EXPECT_TRUE(WholeBootLoader() || (unreadable && kept))
		<< after << ": the boot loader is not whole: " << Shown(fakemtd::Contents("/dev/mtd0"))
		<< (unreadable ? ", and its copy is lost" : "");
}

// No two partitions share a byte of flash.
void ExpectNoSharedBytes(const std::string &after)
{
	const std::vector<FisDirectoryEntry> entries = Directory();
	for (size_t i = 0; i < entries.size(); ++i)
		for (size_t j = i + 1; j < entries.size(); ++j) {
			const FisDirectoryEntry &a = entries[i], &b = entries[j];
			if (a.flash_base < b.flash_base + b.size && b.flash_base < a.flash_base + a.size)
				ADD_FAILURE() << after << ": directory entries share bytes: " << EntryName(a) << " "
					      << Hex(a.flash_base) << "+" << Hex(a.size) << ", " << EntryName(b) << " "
					      << Hex(b.flash_base) << "+" << Hex(b.size);
		}
}

// A patch for build `build`: its images, archive and package, written into
// a patch directory, with its manifest and VERSION.
struct Patch {
	const char *name;
	const char *build;
	unsigned seed;
	uint32_t zImageBytes = 0; // 0: a kernel that fits its partition
};

const Patch kFirst{"new", "8100", 11};
const Patch kNewer{"newer", "8200", 31};
// Its kernel outgrows zImage's partition by a block, which rd.gz gives up.
const Patch kGrown{"grown", "8100", 41, 0x100000 + 0x100};

constexpr const char *kOtherPatchDir = "/volume1/upd2";
constexpr const char *kCopyPatchDir = "/volume1/upd@te.copy";
// Where the first run's directory goes, renamed or moved, in the follow-ups that move it.
constexpr const char *kRenamedPatchDir = "/volume1/upd@te.renamed";
constexpr const char *kMovedPatchDir = "/volume2/upd@te";

std::string BootImage(const Patch &p, const std::string &image)
{
	return std::string(p.name) + " " + image + std::string(3000 + p.seed, 'n');
}

// What a patch written by WritePatch brings: its images as written.
struct PatchImages {
	std::string name;
	std::string dir;
	std::string zImage, rdBin; // no rd.bin: empty
	std::map<std::string, std::string> boot;
	std::map<std::string, std::string> files; // what the archive step moves, by its name in the patch
	// The packages tree, by path under it: each file's bytes, "" for a
	// directory (its path ends in '/').
	std::map<std::string, std::string> packages;
};

// The tree at root as PatchImages::packages tells one; anything neither a
// file nor a directory shows as such.
std::map<std::string, std::string> PackagesAt(const std::string &root)
{
	std::map<std::string, std::string> tree;
	std::error_code ec;
	for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
	     it.increment(ec)) {
		const std::string path = it->path().string().substr(root.size() + 1);
		const fs::file_status st = it->symlink_status(ec);
		if (fs::is_regular_file(st))
			tree[path] = ReadText(it->path().string());
		else if (fs::is_directory(st))
			tree[path + "/"] = "";
		else
			tree[path] = "(neither a file nor a directory)";
	}
	return tree;
}

// Forty packages, ten of them in a directory of their own: a copy cut
// halfway leaves some of them whole, one made but not written, the rest absent.
std::map<std::string, std::string> PackagesOf(const char *build, unsigned seed)
{
	std::map<std::string, std::string> tree{{"base.qpkg", std::string("package of ") + build}, {"apps/", ""}};
	for (unsigned i = 1; i < 40; ++i) {
		char name[32];
		if (i < 30)
			snprintf(name, sizeof(name), "p%02u.qpkg", i);
		else
			snprintf(name, sizeof(name), "apps/a%02u.qpkg", i);
		tree[name] = std::string("package ") + name + " of " + build + "\n" + harness::PseudoText(200 + i, seed + i);
	}
	return tree;
}

PatchImages WritePatch(const Patch &p, const std::string &dir = kPatchDir)
{
	if (!fs::exists(dir + "/updater")) {
		// A patch directory of its own, with the program and the boot loader's image.
		fs::create_directories(dir);
		fs::copy_file(UPDATER_BIN, dir + "/updater", fs::copy_options::overwrite_existing);
		chmod((dir + "/updater").c_str(), 0755);
		fs::copy_file(std::string(kPatchDir) + "/RedBoot.msys", dir + "/RedBoot.msys");
	}
	// A boot-device patch brings a boot loader of its own.
	if (gBootDevice) {
		gLoaders.push_back(harness::PseudoBytes(200 + p.seed, p.seed + 2));
		WriteText(dir + "/RedBoot.msys", gLoaders.back());
	}
	for (const char *name : {"zImage", "rd.bin", "hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "checksum.quor"})
		fs::remove(dir + "/" + name);
	fs::remove_all(dir + "/packages");
	Pairs version = kPatchVersion;
	version["buildnumber"] = p.build;
	WriteKeys(dir + "/VERSION", version);
	const size_t zImageBytes = p.zImageBytes ? p.zImageBytes : 300000 + p.seed;
	PatchImages images{p.name, dir, harness::PseudoBytes(zImageBytes, p.seed),
			   harness::PseudoBytes(200000 + p.seed, p.seed + 1), {}, {}, {}};
	WriteText(dir + "/zImage", images.zImage);
	WriteText(dir + "/rd.bin", images.rdBin);
	images.packages = PackagesOf(p.build, p.seed);
	for (const auto &[path, content] : images.packages)
		if (path.back() != '/')
			WriteText(dir + "/packages/" + path, content);
	fs::remove_all("/tmp/src");
	WriteText("/tmp/src/etc/text", harness::PseudoText(300 * 1024, p.seed));
	EXPECT_EQ(system(("tar -cf /tmp/expected.tar -C /tmp/src . && xz -c /tmp/expected.tar > '" + dir +
			  "/hda1.tgz'")
				 .c_str()),
		  0);
	for (const char *name : {"indexdb.txz", "quorhdpack_img.txz"})
		WriteText(dir + "/" + name, BootImage(p, name));
	std::string manifest;
	for (const char *name : {"quorhdpack_img.txz", "indexdb.txz", "hda1.tgz"})
		manifest += boottest::ManifestLine(dir, name) + "\n";
	WriteText(dir + "/checksum.quor", manifest);
	for (const char *name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "checksum.quor"})
		images.boot[name] = ReadText(dir + "/" + name);
	for (const char *name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz"})
		images.files[name] = ReadText(dir + "/" + name);
	images.files["unpacked"] = ReadText("/tmp/expected.tar");
	return images;
}

uint32_t BlocksOf(size_t bytes)
{
	return static_cast<uint32_t>((bytes + kEb - 1) / kEb) * kEb;
}

// What a run of patch p over `before` must leave: a kernel too large for its
// partition takes whole blocks from the start of rd.gz's. A small update
// writes the flash only.
System Installs(const PatchImages &p, const System &before, bool small = false)
{
	System s = before;
	s.name = p.name;
	// A small update on a boot device copies the images the installer put
	// there already, and takes the archive off the partition; the manifest stays.
	if (gBootDevice && small) {
		s.boot.erase("hda1.tgz");
		return s;
	}
	if (gBootDevice) {
		// The archive is not kept on a boot device: the volume holds it.
		s.boot = p.boot;
		s.boot.erase("hda1.tgz");
		s.boot["checksum.quor"] = ManifestOf(p.boot.at("checksum.quor"), s.boot);
		return s;
	}
	s.zImageBase = kParts[1].base;
	s.zImageSize = std::max(kParts[1].size, BlocksOf(p.zImage.size()));
	s.rdGzBase = s.zImageBase + s.zImageSize;
	s.rdGzSize = kParts[2].base + kParts[2].size - s.rdGzBase;
	s.zImage = Padded(p.zImage, s.zImageSize);
	s.zImageLength = static_cast<uint32_t>(p.zImage.size());
	if (!p.rdBin.empty()) {
		s.rdGz = Padded(p.rdBin, s.rdGzSize);
		s.rdGzLength = static_cast<uint32_t>(p.rdBin.size());
	} else {
		s.name += " (" + before.name + " rd.gz)";
	}
	if (!small)
		s.boot = p.boot;
	return s;
}

// The files a patch brings, and where a run puts each on its volume; its
// packages tree goes to QuorUpgradePackages.
struct Moved {
	const char *inPatch;
	const char *onVolume;
};
const Moved kMoved[] = {{"hda1.tgz", "QuorUpgrade.tar.gz"},
			{"indexdb.txz", "QuorUpgradeIndexdb.txz"},
			{"quorhdpack_img.txz", "QuorUpgradeQuorhdpackImg.txz"}};
constexpr const char *kPackagesOnVolume = "QuorUpgradePackages";

// Each file of the patch is where the patch keeps it or on a volume, whole:
// under its final name or in a run's staging directory there; the archive also
// counts as unpacked. The packages tree is whole in one of those places:
// every package with its bytes, nothing else.
void ExpectPatchFilesKept(const PatchImages &p)
{
	std::vector<std::string> places;
	for (const char *volume : kVolumes) {
		places.push_back(volume);
		std::error_code ec;
		for (const auto &e : fs::directory_iterator(volume, ec))
			if (e.path().filename().string().rfind("QuorUpgradeStaging.", 0) == 0)
				places.push_back(e.path().string());
	}
	for (const Moved &m : kMoved) {
		bool kept = ReadText(p.dir + "/" + m.inPatch) == p.files.at(m.inPatch);
		for (const std::string &place : places) {
			kept = kept || ReadText(place + "/" + m.onVolume) == p.files.at(m.inPatch);
			if (strcmp(m.inPatch, "hda1.tgz") == 0)
				kept = kept || ReadText(place + "/QuorUpgrade.tar") == p.files.at("unpacked");
		}
		EXPECT_TRUE(kept) << p.dir << "/" << m.inPatch << " (" << p.name << ") is lost";
	}
	const auto inPatch = PackagesAt(p.dir + "/packages");
	bool whole = inPatch == p.packages;
	for (const std::string &place : places)
		whole = whole || PackagesAt(place + "/" + kPackagesOnVolume) == p.packages;
	EXPECT_TRUE(whole) << p.dir << "/packages (" << p.name << ") is whole nowhere; in the patch directory: "
			   << SetDifferences(p.packages, inPatch);
}

// Whether the file p installs from, as m names it, stands on volume under its
// final name (the archive also as unpacked).
bool MovedOnVolume(const PatchImages &p, const Moved &m, const std::string &volume)
{
	if (ReadText(volume + "/" + m.onVolume) == p.files.at(m.inPatch))
		return true;
	return strcmp(m.inPatch, "hda1.tgz") == 0 && ReadText(volume + "/QuorUpgrade.tar") == p.files.at("unpacked");
}

// Whether every file p installs from stands on volume under its final name.
bool UpgradeOnVolume(const PatchImages &p, const std::string &volume)
{
	for (const Moved &m : kMoved)
		if (!MovedOnVolume(p, m, volume))
			return false;
	return PackagesAt(volume + "/" + kPackagesOnVolume) == p.packages;
}

// A finished run of p leaves every file it installs from on its volume.
void ExpectUpgradeOnVolume(const PatchImages &p, const std::string &volume)
{
	for (const Moved &m : kMoved)
		EXPECT_TRUE(MovedOnVolume(p, m, volume))
			<< "a finished run of " << p.name << " left no " << m.onVolume << " on " << volume;
	const auto packages = PackagesAt(volume + "/" + kPackagesOnVolume);
	EXPECT_TRUE(packages == p.packages) << "a finished run of " << p.name << " left not its packages on " << volume
					    << ": " << SetDifferences(p.packages, packages);
}

// What the archive step leaves on a volume for the next start, path: content.
constexpr const char *kUpgradeNames[] = {"QuorUpgrade.tar",	   "QuorUpgrade.tar.gz",     "checksum.quor",
					 "QuorUpgradePackages", "QuorUpgradeIndexdb.txz", "QuorUpgradeQuorhdpackImg.txz"};

std::map<std::string, std::string> UpgradeFiles(const std::string &only = "")
{
	std::map<std::string, std::string> files;
	for (const char *volume : kVolumes)
		for (const char *name : kUpgradeNames) {
			if (!only.empty() && only != volume)
				continue;
			const std::string path = std::string(volume) + "/" + name;
			std::error_code ec;
			const fs::file_status st = fs::symlink_status(path, ec);
			if (fs::is_directory(st)) {
				files[path + "/"] = "";
				files.merge(Tree(path));
			} else if (fs::is_regular_file(st)) {
				files[path] = ReadText(path);
			}
		}
	return files;
}

// Each of `kept` still where it was, whole.
void ExpectStillThere(const std::map<std::string, std::string> &kept, const std::string &why)
{
	const auto now = UpgradeFiles();
	std::string lost;
	for (const auto &[path, content] : kept) {
		auto it = now.find(path);
		if (it == now.end())
			lost += path + " gone; ";
		else if (it->second != content)
			lost += path + " changed; ";
	}
	EXPECT_TRUE(lost.empty()) << why << ": " << lost;
}

// Which of ps stands whole under the final names on volume, with nothing of
// another set beside it: its index; -1 when no name of a set is there, -2 for
// anything else (what names, in *names).
int WholeSetOn(const std::string &volume, const std::vector<PatchImages> &ps, std::string *names)
{
	std::set<std::string> there;
	for (const char *name : kSetNames) {
		std::error_code ec;
		if (fs::exists(fs::symlink_status(volume + "/" + name, ec)))
			there.insert(name);
	}
	for (const std::string &name : there)
		*names += name + " ";
	if (there.empty())
		return -1;
	// One archive, unpacked or not, beside its manifest, which holds for the set.
	const bool oneArchive = there.count("QuorUpgrade.tar") + there.count("QuorUpgrade.tar.gz") == 1;
	if (!oneArchive || !there.count("checksum.quor") || there.count("sas_fw_upgrade_tool") ||
	    QLIBCCksumCheckDir(volume.c_str()) != 0)
		return -2;
	for (size_t i = 0; i < ps.size(); ++i)
		if (UpgradeOnVolume(ps[i], volume))
			return static_cast<int>(i);
	return -2;
}

// The staging directories with entries on the volumes that no record there
// names (the moves' record, the set's, or one kept under a stopped chain's
// token): what they hold no run would ever put back or remove.
std::string UnnamedStagings()
{
	std::string unnamed;
	for (const char *volume : kVolumes) {
		std::set<std::string> named;
		std::vector<std::string> stagings;
		std::error_code ec;
		for (const auto &e : fs::directory_iterator(volume, ec)) {
			const std::string name = e.path().filename().string();
			std::error_code st;
			if (name.rfind("QuorUpgradeStaging.", 0) == 0 && fs::is_directory(e.symlink_status(st)) &&
			    !fs::is_empty(e.path(), st))
				stagings.push_back(name);
			const bool record = name == "QuorUpgradeSet" || name == "QuorUpgradeMoved" ||
					    (name.rfind("QuorUpgradeMoved.", 0) == 0 &&
					     name.substr(name.size() - 4) != ".new");
			if (!record || !fs::is_regular_file(e.symlink_status(st)))
				continue;
			for (const std::string &line : harness::SplitLines(ReadText(e.path().string())))
				for (const char *key : {"staging=", "remove="})
					if (line.rfind(key, 0) == 0)
						named.insert(line.substr(strlen(key)));
		}
		for (const std::string &name : stagings)
			if (!named.count(name))
				unnamed += std::string(volume) + "/" + name + "; ";
	}
	return unnamed;
}

// The value of the first "key=" line of the file at path; empty without one.
std::string RecordValue(const std::string &path, const std::string &key)
{
	if (!fs::exists(path))
		return "";
	for (const std::string &line : harness::SplitLines(ReadText(path)))
		if (line.rfind(key + "=", 0) == 0)
			return line.substr(key.size() + 1);
	return "";
}

// The chain of the change that stands: the one the unit's record names (on
// the running root, or the disk's in a network install) while a patch
// directory still holds it: the one the record names, or where a follow-up
// moved it; empty when none stands.
std::string StandingChain()
{
	for (const std::string root : {"", kDiskRoot}) {
		const std::string record = root + "/etc/quorupdate/change";
		const std::string token = RecordValue(record, "token");
		if (token.empty())
			continue;
		for (const std::string &dir : {RecordValue(record, "dir"), std::string(kRenamedPatchDir),
					      std::string(kMovedPatchDir)}) {
			const std::string owner = dir + "/quorb@ckup.owner";
			if (!dir.empty() && fs::exists(owner) && ReadText(owner) == token)
				return token;
		}
	}
	return "";
}

// Whether the set marked by mark belongs to the change of the chain standing.
// A set of an ended chain is stale: no run puts anything back from it,
// whatever it holds (it is retired as its chain ends, or set aside later).
bool OfChain(const std::string &mark, const std::string &standing)
{
	const std::string owner = RecordValue(mark, "owner");
	return owner.empty() || owner == standing;
}

// A backup set marked complete of the change that stands holds the system
// that change started from: no later run can put back anything else from it.
void ExpectBackupsOf(const System &installed, const std::vector<std::string> &installedFlash)
{
	const std::string standing = StandingChain();
	// Every patch directory's, a copy's included.
	for (const char *dir : {kPatchDir, kOtherPatchDir, kCopyPatchDir, kRenamedPatchDir, kMovedPatchDir}) {
		const std::string flash = std::string(dir) + "/b@ckup";
		if (!fs::exists(flash + "/complete") || !OfChain(flash + "/complete", standing))
			continue;
		for (size_t i = 0; i < std::size(kParts); ++i) {
			const std::string saved = flash + "/mtd_" + kParts[i].name;
			if (fs::exists(saved)) {
				EXPECT_TRUE(ReadText(saved) == installedFlash[i]) << saved << " is not of the installed system";
			}
		}
	}
	for (const char *volume : kVolumes) {
		const std::string dir = std::string(volume) + "/quorb@ckup";
		const std::string mark = dir + "/" + boottest::kSetMarker;
		if (!fs::exists(mark) || !OfChain(mark, standing))
			continue;
		for (const char *name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "checksum.quor"}) {
			const std::string saved = dir + "/" + name;
			if (!fs::exists(saved))
				continue;
			auto it = installed.boot.find(name);
			EXPECT_TRUE(it != installed.boot.end() && ReadText(saved) == it->second)
				<< saved << " is not of the installed system";
		}
	}
}

// The kill points: a run's changing system calls, as a tracer sees them.

// PTRACE_GET_SYSCALL_INFO's answer at a call's entry (the kernel's layout,
// which this C library's headers lack).
struct SyscallEntry {
	uint8_t op; // 1: entry
	uint8_t pad[3];
	uint32_t arch;
	uint64_t instructionPointer, stackPointer;
	uint64_t nr;
	uint64_t args[6];
};
constexpr uint8_t kAtEntry = 1;

// What pid's fd names ("/run/x", "pipe:[7]"), or its working directory for AT_FDCWD.
std::string FdTarget(pid_t pid, long fd)
{
	const std::string link = "/proc/" + std::to_string(pid) + (fd == AT_FDCWD ? "/cwd" : "/fd/" + std::to_string(fd));
	char buf[4096];
	ssize_t n = readlink(link.c_str(), buf, sizeof(buf));
	return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The string at addr in pid's memory.
std::string PeekString(pid_t pid, uint64_t addr)
{
	std::string s;
	const int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return s;
	char buf[256];
	for (ssize_t n; s.size() < 4096 && (n = pread(fd, buf, sizeof(buf), static_cast<off_t>(addr + s.size()))) > 0;) {
		const char *end = static_cast<const char *>(memchr(buf, '\0', static_cast<size_t>(n)));
		s.append(buf, end ? static_cast<size_t>(end - buf) : static_cast<size_t>(n));
		if (end)
			break;
	}
	close(fd);
	return s;
}

// A path the tracee names, with "/proc/self/fd/<n>" (the patch directory the
// run keeps open) put as what the tracee's n names.
std::string TraceePath(pid_t pid, std::string path)
{
	constexpr std::string_view kSelfFd = "/proc/self/fd/";
	if (path.rfind(kSelfFd, 0) != 0)
		return path;
	const size_t end = path.find('/', kSelfFd.size());
	const std::string n = path.substr(kSelfFd.size(), end == std::string::npos ? end : end - kSelfFd.size());
	if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos)
		return path;
	const std::string target = FdTarget(pid, std::stol(n));
	return target.empty() ? path : target + (end == std::string::npos ? "" : path.substr(end));
}

// The calls that change something the next run or the next boot may see, as
// the program makes them itself (the preloaded flash stand-in's device work
// included): data and names written, synced, devices driven, helpers started,
// file systems mounted. Not counted: writes to sockets (the system log) and
// to the stand-in's own journal, and opens that neither create nor truncate.
bool Changes(pid_t pid, const SyscallEntry &info)
{
	switch (info.nr) {
	case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev: case SYS_pwritev2: {
		const std::string target = FdTarget(pid, static_cast<long>(info.args[0]));
		return target.rfind("socket:", 0) != 0 && target != fakemtd::kJournal && target != "/dev/null";
	}
	case SYS_sendfile: case SYS_copy_file_range: case SYS_splice: case SYS_fallocate:
	case SYS_truncate: case SYS_ftruncate:
	case SYS_rename: case SYS_renameat: case SYS_renameat2: case SYS_link: case SYS_linkat:
	case SYS_symlink: case SYS_symlinkat: case SYS_unlink: case SYS_unlinkat:
	case SYS_mkdir: case SYS_mkdirat: case SYS_rmdir: case SYS_mknod: case SYS_mknodat:
	case SYS_chmod: case SYS_fchmod: case SYS_fchmodat: case SYS_chown: case SYS_fchown: case SYS_lchown:
	case SYS_fchownat: case SYS_utime: case SYS_utimes: case SYS_utimensat: case SYS_futimesat:
	case SYS_setxattr: case SYS_lsetxattr: case SYS_fsetxattr: case SYS_removexattr: case SYS_lremovexattr:
	case SYS_fremovexattr:
	case SYS_fsync: case SYS_fdatasync: case SYS_sync: case SYS_syncfs: case SYS_sync_file_range: case SYS_msync:
	case SYS_ioctl:
	case SYS_fork: case SYS_vfork: case SYS_clone: case SYS_clone3: case SYS_execve: case SYS_execveat:
	case SYS_mount: case SYS_umount2: case SYS_reboot:
	case SYS_creat: case SYS_openat2:
		return true;
	case SYS_open:
	case SYS_openat: {
		const bool at = info.nr == SYS_openat;
		const uint64_t flags = info.args[at ? 2 : 1];
		if (flags & O_TRUNC)
			return true;
		if (!(flags & O_CREAT))
			return false;
		// Creates only what is not there yet.
		std::string path = TraceePath(pid, PeekString(pid, info.args[at ? 1 : 0]));
		if (path.empty())
			return true;
		if (path[0] != '/')
			path = FdTarget(pid, at ? static_cast<long>(static_cast<int>(info.args[0])) : AT_FDCWD) + "/" + path;
		struct stat st;
		return fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
	}
	default:
		return false;
	}
}

// The counted calls' names, for the count's breakdown.
const std::map<uint64_t, const char *> kCallNames = {
	{SYS_write, "write"}, {SYS_pwrite64, "pwrite64"}, {SYS_writev, "writev"}, {SYS_pwritev, "pwritev"},
	{SYS_pwritev2, "pwritev2"}, {SYS_sendfile, "sendfile"}, {SYS_copy_file_range, "copy_file_range"},
	{SYS_splice, "splice"}, {SYS_fallocate, "fallocate"}, {SYS_truncate, "truncate"},
	{SYS_ftruncate, "ftruncate"}, {SYS_rename, "rename"}, {SYS_renameat, "renameat"},
	{SYS_renameat2, "renameat2"}, {SYS_link, "link"}, {SYS_linkat, "linkat"}, {SYS_symlink, "symlink"},
	{SYS_symlinkat, "symlinkat"}, {SYS_unlink, "unlink"}, {SYS_unlinkat, "unlinkat"}, {SYS_mkdir, "mkdir"},
	{SYS_mkdirat, "mkdirat"}, {SYS_rmdir, "rmdir"}, {SYS_mknod, "mknod"}, {SYS_mknodat, "mknodat"},
	{SYS_chmod, "chmod"}, {SYS_fchmod, "fchmod"}, {SYS_fchmodat, "fchmodat"}, {SYS_chown, "chown"},
	{SYS_fchown, "fchown"}, {SYS_lchown, "lchown"}, {SYS_fchownat, "fchownat"}, {SYS_utime, "utime"},
	{SYS_utimes, "utimes"}, {SYS_utimensat, "utimensat"}, {SYS_futimesat, "futimesat"},
	{SYS_setxattr, "setxattr"}, {SYS_lsetxattr, "lsetxattr"}, {SYS_fsetxattr, "fsetxattr"},
	{SYS_removexattr, "removexattr"}, {SYS_lremovexattr, "lremovexattr"}, {SYS_fremovexattr, "fremovexattr"},
	{SYS_fsync, "fsync"}, {SYS_fdatasync, "fdatasync"}, {SYS_sync, "sync"}, {SYS_syncfs, "syncfs"},
	{SYS_sync_file_range, "sync_file_range"}, {SYS_msync, "msync"}, {SYS_ioctl, "ioctl"}, {SYS_fork, "fork"},
	{SYS_vfork, "vfork"}, {SYS_clone, "clone"}, {SYS_clone3, "clone3"}, {SYS_execve, "execve"},
	{SYS_execveat, "execveat"}, {SYS_mount, "mount"}, {SYS_umount2, "umount2"}, {SYS_reboot, "reboot"},
	{SYS_creat, "creat"}, {SYS_openat2, "openat2"}, {SYS_open, "open"}, {SYS_openat, "openat"},
};

// A call as the tracee is about to make it: its name and what it acts on.
std::string Describe(pid_t pid, const SyscallEntry &info)
{
	std::string d = kCallNames.at(info.nr);
	auto fd = [&](int i) { return FdTarget(pid, static_cast<long>(static_cast<int>(info.args[i]))); };
	auto path = [&](int i) { return TraceePath(pid, PeekString(pid, info.args[i])); };
	switch (info.nr) {
	case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev: case SYS_pwritev2:
	case SYS_fsync: case SYS_fdatasync: case SYS_syncfs: case SYS_ftruncate: case SYS_fchmod: case SYS_fchown:
	case SYS_ioctl: case SYS_fallocate: case SYS_sync_file_range:
		return d + " " + fd(0);
	case SYS_rename: case SYS_link: case SYS_symlink:
		return d + " " + path(0) + " " + path(1);
	case SYS_renameat: case SYS_renameat2: case SYS_linkat:
		return d + " " + path(1) + " " + path(3);
	case SYS_open: case SYS_creat: case SYS_unlink: case SYS_mkdir: case SYS_rmdir: case SYS_truncate:
	case SYS_chmod: case SYS_chown: case SYS_lchown:
		return d + " " + path(0);
	case SYS_openat: case SYS_unlinkat: case SYS_mkdirat: case SYS_fchmodat: case SYS_fchownat:
		return d + " " + path(1);
	default:
		return d;
	}
}

// The program started from / with args under ptrace, killed (with its
// helpers) at the entry of its k-th changing call; k 0 lets it run out.
// calls: how many changing calls it entered (the k-th one included);
// at: the k-th call, as Describe tells it.
// The exit status, or 128 + the signal.
// With until, the run is killed at its nth changing call whose description
// starts with it instead of at its k-th.
int RunKilledAtChange(long k, const std::vector<std::string> &args, long &calls, std::string *at = nullptr,
		      std::map<uint64_t, long> *byCall = nullptr, const char *until = nullptr, int nth = 1,
		      const std::string &program = kProgram)
{
	calls = 0;
	const pid_t pid = StartTraced(args, program);
	if (pid < 0)
		return -1;
	int status = 0;
	if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
	    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC) == 0) {
		bool started = false; // the program itself, past the launcher's exec
		int deliver = 0;
		while (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) == 0) {
			if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
				break;
			const int sig = WSTOPSIG(status);
			deliver = 0;
			if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXEC) {
				started = true;
				continue;
			}
			if (sig != (SIGTRAP | 0x80)) {
				deliver = sig;
				continue;
			}
			SyscallEntry info{};
			if (!started ||
			    ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void *>(sizeof(info)), &info) <= 0 ||
			    info.op != kAtEntry || info.arch != AUDIT_ARCH_X86_64 || !Changes(pid, info))
				continue;
			if (byCall)
				++(*byCall)[info.nr];
			++calls;
			if (until ? Describe(pid, info).rfind(until, 0) == 0 && --nth == 0 : calls == k) {
				if (at)
					*at = Describe(pid, info);
				kill(pid, SIGKILL);
				break;
			}
		}
	}
	EndTraced(pid, &status);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program started from / with args under ptrace, its helpers (mv, cp,
// xz, tar, rm, sync: every process started by an exec of its own) traced
// too, and its whole process group killed at the entry of the helpers' k-th
// changing call; k 0 lets it run out. calls: how many changing calls the
// helpers entered; at: the k-th one, with the helper's name. The program's
// exit status, or 128 + the signal.
// With until, the group is killed at the helpers' nth changing call that
// until accepts (as Describe tells it) instead of at their k-th.
int RunKilledAtChildChange(long k, const std::vector<std::string> &args, long &calls, std::string *at = nullptr,
			   std::map<uint64_t, long> *byCall = nullptr,
			   const std::function<bool(const std::string &)> &until = nullptr, int nth = 1)
{
	calls = 0;
	const pid_t pid = StartTraced(args);
	if (pid < 0)
		return -1;
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
	    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
		   PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
			   PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE) != 0) {
		EndTraced(pid, &status);
		return -1;
	}
	std::set<pid_t> known{pid}, helpers;
	bool killed = false;
	int mainStatus = 0;
	ptrace(PTRACE_SYSCALL, pid, nullptr, 0);
	for (;;) {
		int st = 0;
		const pid_t t = waitpid(-1, &st, __WALL);
		if (t < 0)
			break; // every tracee gone
		if (WIFEXITED(st) || WIFSIGNALED(st)) {
			if (t == pid)
				mainStatus = st;
			known.erase(t);
			continue;
		}
		if (!WIFSTOPPED(st))
			continue;
		const int sig = WSTOPSIG(st);
		const int event = st >> 16;
		int deliver = 0;
		if (!known.count(t)) {
			// A new tracee: its first stop is the kernel's, not a signal to pass on.
			known.insert(t);
			deliver = sig == SIGSTOP ? 0 : sig;
		} else if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
			if (t != pid)
				helpers.insert(t);
		} else if (sig == SIGTRAP && event != 0) {
			// fork, vfork, clone: the new tracee reports on its own.
		} else if (sig == (SIGTRAP | 0x80)) {
			SyscallEntry info{};
			if (!killed && helpers.count(t) &&
			    ptrace(PTRACE_GET_SYSCALL_INFO, t, reinterpret_cast<void *>(sizeof(info)), &info) > 0 &&
			    info.op == kAtEntry && info.arch == AUDIT_ARCH_X86_64 && Changes(t, info)) {
				if (byCall)
					++(*byCall)[info.nr];
				++calls;
				if (until ? until(Describe(t, info)) && --nth == 0 : calls == k) {
					if (at) {
						std::string comm = ReadText("/proc/" + std::to_string(t) + "/comm");
						*at = comm.substr(0, comm.find('\n')) + ": " + Describe(t, info);
					}
					killed = true;
					kill(-pid, SIGKILL);
					for (pid_t each : known)
						kill(each, SIGKILL);
				}
			}
		} else {
			deliver = sig;
		}
		ptrace(PTRACE_SYSCALL, t, nullptr, deliver);
	}
	return WIFEXITED(mainStatus) ? WEXITSTATUS(mainStatus) : 128 + WTERMSIG(mainStatus);
}

enum class Stop {
	BeforeBackupMark, // in the dump of the flash backup, before its mark
	AfterBackupMark,  // the first erase
	InFlashWrite,     // rd.gz half written
	AfterFlash,	  // C:0: the flash written, the copy phase not started
	InCopyPhase,	  // C:70
	AfterMoves,	  // C:100: the patch's files moved to the volume
	AfterSuccess,	  // R:0
	Finished,	  // not stopped: the run ends well
	BetweenRetirements, // a run that succeeded, once its boot-image set is retired
	BeforeSetMark,	    // the boot-image set's volume noted, the set not yet marked complete
	InImagePutBack,	  // a failing run, as it mounts the boot partition to put the images back
	AfterGrownEntry,  // a kernel that outgrows its partition: its grown directory entry just written
	AtChange,	  // at the entry of its k-th changing system call
	AtCall,		  // at the entry of its first changing call that starts as the case says
	AtChildChange,	  // at the entry of its helpers' k-th changing system call
};

enum class Next {
	Same,		    // the same patch again
	SameFails,	    // the same patch, whose zImage cannot be written; then once more without fault
	NewerFails,	    // a reboot into the first run's system, then a newer patch that fails
	Group,		    // -g; then the same patch failing
	OtherVolume,	    // -v /volume2; then the same patch failing on /volume1
	WithoutRdBin,	    // the same build without rd.bin
	KilledEarly,	    // the same command killed after A:10; then once more
	FailsEarly,	    // the same patch, whose flash backup cannot be read
	OtherVolumeFails,   // -v /volume2 failing; then the same patch failing on /volume1
	OtherPatchDirFails, // a newer patch in another patch directory failing; then the first patch again
	CopyThenSameFails,  // a copy of the patch directory; then the same patch failing; then once more
	OtherPatchDirArchiveFails, // a newer patch in another patch directory failing at its archive step
	SameArchiveFails,	   // the same patch failing at its archive step
	NewerHere,		   // a newer patch in the same directory failing, then once more
	OtherVolumeCutCopy,	   // -v /volume2 killed inside its packages' copy there; then once more
	RenamedThenSameFails,	   // the patch directory renamed; then the same patch failing; then once more
	MovedThenSameFails,	   // the patch directory moved to /volume2; then the same patch failing; then once more
	RemovedThenOther,	   // the patch directory removed; then a newer patch in another directory
	RemovedThenOtherWithoutRdBin, // the same, the newer patch without rd.bin
	NoFlashUpdate,		   // the same patch with a noflashupdate file
	GroupFromOther,		   // -g from a newer patch in another directory
	// After a finished run, a newer patch killed at its own changing call
	// (SweepCase::laterKill), then failing, then succeeding: in the same
	// directory, or in another one.
	NewerHereKilled,
	NewerOtherKilled,
};

// The first run's command: a full install, a small update (-r), a group run (-g).
enum class Command { Install, Small, Group };

std::vector<std::string> ArgsOf(Command command)
{
	switch (command) {
	case Command::Small:
		return {"-r", kVolume};
	case Command::Group:
		return {"-g"};
	case Command::Install:
		break;
	}
	return {"-x"};
}

struct SweepCase {
	const char *name;
	Stop stop;
	Next next;
	bool network;	 // a network install: the installed system is the disk's
	long killAt = 0; // Stop::AtChange: the call
	bool bootDevice = false; // a boot-device system, not the eMMC one
	const char *call = nullptr; // Stop::AtCall: how the call starts, as Describe tells it
	int nth = 1;		    // and which of those calls
	Command command = Command::Install;
	long laterKill = 0; // Next::NewerHereKilled, NewerOtherKilled: the newer run's call
};

void PrintTo(const SweepCase &c, std::ostream *os)
{
	*os << c.name;
}

// The follow-ups by name.
const std::pair<const char *, Next> kNexts[] = {
	{"Same", Next::Same},
	{"SameFails", Next::SameFails},
	{"NewerFails", Next::NewerFails},
	{"Group", Next::Group},
	{"OtherVolume", Next::OtherVolume},
	{"WithoutRdBin", Next::WithoutRdBin},
	{"KilledEarly", Next::KilledEarly},
	{"FailsEarly", Next::FailsEarly},
	{"OtherVolumeFails", Next::OtherVolumeFails},
	{"OtherPatchDirFails", Next::OtherPatchDirFails},
	{"CopyThenSameFails", Next::CopyThenSameFails},
	{"OtherPatchDirArchiveFails", Next::OtherPatchDirArchiveFails},
	{"SameArchiveFails", Next::SameArchiveFails},
	{"NewerHere", Next::NewerHere},
	{"OtherVolumeCutCopy", Next::OtherVolumeCutCopy},
	{"RenamedThenSameFails", Next::RenamedThenSameFails},
	{"MovedThenSameFails", Next::MovedThenSameFails},
	{"RemovedThenOther", Next::RemovedThenOther},
	{"RemovedThenOtherWithoutRdBin", Next::RemovedThenOtherWithoutRdBin},
	{"NoFlashUpdate", Next::NoFlashUpdate},
	{"GroupFromOther", Next::GroupFromOther},
	{"NewerHereKilled", Next::NewerHereKilled},
	{"NewerOtherKilled", Next::NewerOtherKilled},
};

constexpr const char *kZImageFails = "write /dev/mtd1 1 EIO; write /dev/mtd1 2 EIO; write /dev/mtd1 3 EIO";
constexpr const char *kBackupReadFails = "read /dev/mtd3 * EIO";
// On a boot device: the boot images fail all five verifications; the boot
// loader's backup cannot be read.
constexpr const char *kVerifyFails = "verify 5";
constexpr const char *kLoaderReadFails = "read /dev/mtd0 * EIO";
// The archive step's check of the volume's archive fails (the cksum stand-in's rule).
constexpr const char *kArchiveFails = "archive";
constexpr const char *kArchiveFailsFile = "/run/cksum.fail.archive";

// Where a copy of the packages tree to /volume2 is cut: at the helpers' write
// into the twentieth package file there, of forty; that file made but empty.
bool IntoPackageOnVolume2(const std::string &call)
{
	const std::string_view c = call;
	return c.substr(0, 15) == "write /volume2/" && c.size() > 20 && c.substr(c.size() - 5) == ".qpkg";
}
constexpr int kCopyCutAt = 20;
constexpr const char *kCutInCopy = "killed in the packages copy";

// A run that fails and rolls back, and its exit status.
const char *Failing()
{
	return gBootDevice ? kVerifyFails : kZImageFails;
}

int FailStatus()
{
	return gBootDevice ? 21 : 20;
}

// The faults for the next run: the flash stand-in's rules, or failed
// verifications of the boot images.
void SetRunFaults(const char *faults)
{
	fs::remove(boottest::kCksumFailBoot);
	fs::remove(kArchiveFailsFile);
	if (faults == kArchiveFails) {
		WriteText(kArchiveFailsFile, "");
		faults = "";
	}
	if (strncmp(faults, "verify ", 7) == 0) {
		WriteText(boottest::kCksumFailBoot, std::string(faults + 7) + "\n");
		faults = "";
	}
	fakemtd::SetFaults(faults);
}

// Lines of /tmp/mount.args that mount the eMMC boot partition.
int EmmcMounts()
{
	int n = 0;
	for (const auto &line : harness::SplitLines(ReadText("/tmp/mount.args")))
		n += line.find(kEmmcDevice) != std::string::npos;
	return n;
}

bool StopFirstRun(Stop stop)
{
	switch (stop) {
	case Stop::BeforeBackupMark:
		return RunKilledAtCall("read\t/dev/mtd4\t");
	case Stop::AfterBackupMark:
		return RunKilledAtCall("erase\t/dev/mtd1\t");
	case Stop::InFlashWrite:
		return RunKilledAtCall("write\t/dev/mtd2\t");
	case Stop::AfterFlash:
		return RunKilledAfter("C:0");
	case Stop::InCopyPhase:
		return RunKilledAfter("C:70");
	case Stop::AfterMoves:
		return RunKilledAfter("C:100");
	case Stop::AfterSuccess:
		return RunKilledAfter("R:0");
	case Stop::Finished:
	case Stop::AtChange: // the case kills it itself
	case Stop::AtChildChange:
	case Stop::AtCall:
		return false;
	case Stop::BetweenRetirements: {
		const int success = Rank("R:0");
		const std::string marker = std::string(kVolume) + "/quorb@ckup/" + boottest::kSetMarker;
		const bool killed = RunKilledWhen([success, marker] {
			return Rank(ProgressNow()) >= success &&
			       syscall(SYS_faccessat, AT_FDCWD, marker.c_str(), F_OK, 0) != 0;
		});
		// Stopped before the flash set went.
		return killed && fs::exists(std::string(kPatchDir) + "/b@ckup/complete");
	}
	case Stop::BeforeSetMark: {
		long calls = 0;
		const std::string mark = std::string("rename ") + kVolume + "/quorb@ckup/" + boottest::kSetMarker + ".new";
		return RunKilledAtChange(0, {"-x"}, calls, nullptr, nullptr, mark.c_str()) == 128 + SIGKILL &&
		       fs::exists(std::string(kPatchDir) + "/quorb@ckup.volume");
	}
	case Stop::InImagePutBack: {
		fakemtd::SetFaults(kZImageFails);
		fs::remove("/tmp/mount.args");
		// The install mounts the partition once; the put-back's mount is the next one.
		bool killed = RunKilledWhen([] { return EmmcMounts() >= 2; });
		fakemtd::SetFaults("");
		return killed;
	}
	case Stop::AfterGrownEntry:
		return RunKilledWhen([] {
			return JournalText().find("fismodify\t/dev/mtd5\t" + std::to_string(kParts[1].base) + "\t" +
						  std::to_string(BlocksOf(kGrown.zImageBytes)) + "\t") != std::string::npos;
		});
	}
	return false;
}

// A small update brings a kernel and a ramdisk: the boot partition holds the
// patch's boot images already, with their manifest.
void InstallBootImagesOf(const PatchImages &p)
{
	SetBootPartition(p.boot, gBootDevice ? kBootDevice : kEmmcDevice);
}

// A small update keeps the boot partition's manifest, which the network
// installer wrote for the images it put there: a later patch that the same
// command installs brings those images.
PatchImages WithBootImagesOf(PatchImages p, const PatchImages &from)
{
	for (const auto &[name, content] : from.boot)
		WriteText(p.dir + "/" + name, content);
	p.boot = from.boot;
	for (const char *name : {"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "unpacked"})
		p.files[name] = from.files.at(name);
	WriteText("/tmp/expected.tar", p.files["unpacked"]);
	return p;
}

// The restart a kill stands for: nothing stays mounted, /tmp starts empty.
void Restart()
{
	umount2(boottest::kBootMnt, MNT_DETACH);
	umount2("/tmp/emmcmnt", MNT_DETACH);
	umount2(UPDT_ROOT_MOUNT_POINT, MNT_DETACH);
	for (const char *name : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE})
		fs::remove(name);
}

// A network installer started on the appliance: the installed system is the
// one on the disk, which its mount stand-in shows at the mount point.
void SetUpDiskRoot()
{
	for (const char *name : {"VERSION", "quorinfo.conf"})
		WriteText(std::string(kDiskRoot) + "/etc.defaults/" + name, ReadText(std::string("/etc.defaults/") + name));
}

// A boot-device appliance: its boot partition, and the boot loader's two
// partitions on the flash.
void SetUpBootDeviceAppliance()
{
	SetUpAppliance();
	SetBootPartition(kOldBootImages);
	fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, kLoaderSize, kLoaderSize},
			  {"/dev/mtd1", "RedBoot Config", kLoaderSize, 256, 256}});
	fakemtd::Write("/dev/mtd0", harness::PseudoBytes(kLoaderSize, 1));
	fakemtd::ClearJournal();
}

// The appliance a case starts from, before its first patch is written.
void SetUpSystem(bool bootDevice, bool network)
{
	gBootDevice = bootDevice;
	gLoaders.clear();
	if (bootDevice)
		SetUpBootDeviceAppliance();
	else
		SetUpEmmcAppliance();
	gOldLoader = fakemtd::Contents("/dev/mtd0");
	if (network)
		SetUpDiskRoot();
}

// How a case ended: its runs checked; its follow-up not applicable where the
// first run stopped; or the first run ended before its kill point.
enum class CaseEnd { Ran, NotApplicable, Past };

// One case: the first run stopped as c says, then c's follow-up, and after
// every run that ends one whole system, the patches' files kept, no backup of
// another system. outcome: what each run left, for the figures.
void RunCase(const SweepCase &c, CaseEnd &end, std::string &outcome)
{
	end = CaseEnd::Ran;
	SetUpSystem(c.bootDevice, c.network);
	const PatchImages first = WritePatch(c.stop == Stop::AfterGrownEntry ? kGrown : kFirst);
	if (c.command == Command::Small)
		InstallBootImagesOf(first);
	const System old = Current("old");
	const std::vector<std::string> oldFlash = Snapshot().flash;
	const System whole = Installs(first, old, c.command == Command::Small); // the first patch's system, whole
	System reference = old;			   // what a failing run must leave
	System installed = old;
	std::vector<std::string> installedFlash = oldFlash;
	std::vector<PatchImages> patches = {first}; // every patch directory's files
	std::map<std::string, std::string> held;    // what the last finished run left on its volume
	// Once the stopped run had reported success with its whole system
	// written, a later run may start from it: a failing one may leave it, a
	// successful one build on it.
	std::optional<System> finished;
	PatchImages here = first; // the patch in the first run's directory
	// A run had finished: the same command may refuse, with a whole system.
	bool settled = false;
	std::string said; // what the runs logged
	auto add = [&](const std::string &what) { outcome += (outcome.empty() ? "" : " / ") + what; };
	// The whole systems a run may leave when it ends without writing one of
	// its own: the old one, the first patch's, and what every run that
	// succeeded left.
	std::vector<System> wholes{old, whole};
	auto isWhole = [&](const System &s) {
		return std::any_of(wholes.begin(), wholes.end(), [&](const System &w) { return SameSystem(s, w); });
	};
	// Every patch a run was made of: the upgrade set on a volume is one of
	// theirs, whole, or none; none only on a volume where no run's set stood.
	std::vector<PatchImages> ran = {first};
	std::map<std::string, bool> setStood;
	// Each volume's set as the last run that ended left it, whole or none: a
	// run that fails and rolls back puts no set of its own in its place.
	std::map<std::string, std::map<std::string, std::string>> lastSet;
	// A stopped run that had reported success before its change ended: the
	// set each volume held before it, which a failing run that rolls the
	// flash back to the old system puts back, as long as no run succeeded.
	std::map<std::string, std::pair<std::map<std::string, std::string>, bool>> beforeUnended;
	// The stopped run's directory is gone: the change it names may stay
	// refused, even to the same patch brought back, if the system stays whole.
	bool mayStayRefused = false;

	auto expectKept = [&] {
		for (const PatchImages &p : patches)
			ExpectPatchFilesKept(p);
		ExpectBackupsOf(installed, installedFlash);
	};

	// One run to its end: its status, and what it left checked. recovery: the
	// first run's command once more, which must leave a whole system. cut: the
	// run of the first directory's program, killed with its helpers inside a
	// copy of packages to /volume2 when it makes one.
	auto run = [&](const PatchImages &patch, const std::vector<std::string> &args, const char *faults,
		       bool recovery = false, bool cut = false) {
		const bool group = std::find(args.begin(), args.end(), "-g") != args.end();
		const bool small = std::find(args.begin(), args.end(), "-r") != args.end();
		auto v = std::find(args.begin(), args.end(), "-v");
		const std::string volume = v != args.end() && v + 1 != args.end() ? *(v + 1) : kVolume;
		// A run with a noflashupdate file writes no partition: it may end
		// well only on a whole system, which it leaves as it is.
		const bool noFlash = fs::exists(patch.dir + "/noflashupdate");
		const System before = Current("as the run found it");
		const System wanted = noFlash ? before : Installs(patch, reference, small);
		ran.push_back(patch);
		const auto found = UpgradeFiles();
		const std::string loader = gBootDevice ? fakemtd::Contents("/dev/mtd0") : "";
		fakemtd::ClearJournal();
		SetRunFaults(faults);
		harness::LogCapture log("/dev/log");
		long calls = 0;
		const int status = !cut ? RunUpdater("/", patch.dir + "/updater", args)
					: RunKilledAtChildChange(0, args, calls, nullptr, nullptr, IntoPackageOnVolume2,
								 kCopyCutAt);
		SetRunFaults("");
		Restart();
		const System now = Current("");
		const std::string what = std::string(recovery ? "the recovery " : "") + "run " + Join(args) +
					 (*faults ? "(with faults) " : "") + "of " + patch.name + " exited " +
					 std::to_string(status);
		if (cut && status == 128 + SIGKILL) {
			// Cut inside the copy: a package there made but not written.
			bool halfway = false;
			std::error_code ec;
			for (auto it = fs::recursive_directory_iterator("/volume2", ec);
			     !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
				std::error_code size;
				halfway = halfway || (it->path().extension() == ".qpkg" && it->is_regular_file(size) &&
						      fs::file_size(it->path(), size) == 0 && !size);
			}
			EXPECT_TRUE(halfway) << what << ": not cut inside the packages copy";
			// A killed run: what a finished run left stays, and every patch file.
			ExpectStillThere(held, what + ": the upgrade files of the finished run are not kept");
			expectKept();
			add(kCutInCopy);
			for (const harness::LogEntry &e : log.Entries())
				said += what + ": " + e.message + "\n";
			return status;
		}
		// A run that refuses (or a group run, which rolls nothing back) may
		// leave everything as it found it, to a run that repairs it.
		const bool unchanged = (!recovery || mayStayRefused) && status != 0 &&
				       (status == 15 || status == 7 || group) && SameSystem(now, before);
		if (recovery) {
			EXPECT_TRUE(status == 0 || settled || (status == 15 && mayStayRefused))
				<< what << ": the same command does not resume";
			// Refused, it leaves one whole system all the same.
			EXPECT_TRUE(!unchanged || isWhole(now)) << what << ": refused on no whole system";
		}
		if (noFlash && status == 0) {
			EXPECT_TRUE(isWhole(before)) << what << ": ended well over no whole system: "
						     << Differences(reference, before);
		}
		const System &expected = status == 0 ? wanted : reference;
		const bool whole = SameSystem(now, expected);
		// Or what it left over the whole system the stopped run had written.
		const std::optional<System> over = !finished ? std::nullopt
					      : status == 0 ? std::optional<System>(Installs(patch, *finished, small))
							    : finished;
		const bool onFinished = !whole && over && SameSystem(now, *over);
		EXPECT_TRUE(whole || onFinished || unchanged)
			<< what << ": not the whole " << expected.name << " system: " << Differences(expected, now);
		if (!unchanged)
			ExpectNoSharedBytes(what);
		// A refusal leaves a half-written boot loader to the run it names.
		if (!unchanged || !gBootDevice || fakemtd::Contents("/dev/mtd0") != loader)
			ExpectWholeBootLoader(what, faults == kLoaderReadFails);
		add(std::to_string(status) + ", " +
		    (whole	    ? expected.name
		     : onFinished ? over->name + " (the stopped run's)"
		     : unchanged  ? "unchanged"
		     : SameSystem(now, old) ? "old"
		     : SameSystem(now, wanted) ? wanted.name
		     : SameSystem(now, reference) ? reference.name
						  : "neither"));
		if (group)
			ExpectStillThere(found, what + ": a group run moved the upgrade files it found");
		if (status == 0 && !group && !small)
			ExpectUpgradeOnVolume(patch, volume);
		else
			ExpectStillThere(held, what + ": the upgrade files of the finished run are not kept");
		// What the next start installs: one patch's whole set, or none where
		// none stood. A refusal that changed nothing leaves what it found (a
		// swap cut short stays for the run of its chain).
		if (unchanged)
			ExpectStillThere(found, what + ": a refused run changed the upgrade files");
		for (const char *vol : kVolumes) {
			if (unchanged)
				break;
			std::string names;
			const int set = WholeSetOn(vol, ran, &names);
			const bool rolledBack = status != 0 && status != 7 && status != 15 && !group;
			const bool oldBack = rolledBack && beforeUnended.count(vol) && SameSystem(now, old);
			const auto &[wantSet, stood] = oldBack ? beforeUnended[vol] : std::pair(lastSet[vol], setStood[vol]);
			EXPECT_TRUE(set >= 0 || (set == -1 && !stood))
				<< what << ": " << vol
				<< (set == -1 ? " lost the upgrade set that stood there"
					      : " holds no one patch's whole upgrade set: " + names);
			if (rolledBack) {
				EXPECT_TRUE(SetOn(vol) == wantSet)
					<< what << ": a failed run left another set on " << vol << " than "
					<< (oldBack ? "the one of the flash it put back" : "the last run that ended") << ": "
					<< SetDifferences(wantSet, SetOn(vol));
			}
			if (set != -2) {
				setStood[vol] = set >= 0;
				lastSet[vol] = SetOn(vol);
			}
		}
		if (status == 0) {
			beforeUnended.clear();
			reference = onFinished ? *over : wanted;
			wholes.push_back(reference);
			finished.reset();
			settled = true;
			// A group run's chain ends with what it found on the volumes.
			if (group)
				held.insert(found.begin(), found.end());
			else
				held = UpgradeFiles(volume);
		}
		expectKept();
		for (const harness::LogEntry &e : log.Entries())
			said += what + ": " + e.message + "\n";
		return status;
	};
	// A run killed at a point: a finished run's files stay.
	auto killed = [&](const std::function<bool()> &stop, const char *where) {
		ASSERT_TRUE(stop()) << "the run never reached " << where;
		Restart();
		ExpectStillThere(held, std::string("killed ") + where + ": the upgrade files of the finished run are not kept");
		expectKept();
		add("killed");
	};
	// Where the case ends early, what the runs said for a failure.
	struct Said {
		const std::string &text;
		~Said()
		{
			if (testing::Test::HasFailure() && !text.empty())
				printf("What the runs logged:\n%s", text.c_str());
		}
	} tell{said};

	const std::vector<std::string> command = ArgsOf(c.command);
	bool succeeded = false; // the first run had reported success
	if (c.stop == Stop::Finished) {
		EXPECT_EQ(run(first, command, ""), 0);
		succeeded = true;
	} else {
		if (c.stop == Stop::AtChange || c.stop == Stop::AtChildChange) {
			long calls = 0;
			std::string at;
			const int status = c.stop == Stop::AtChange ? RunKilledAtChange(c.killAt, command, calls, &at)
								    : RunKilledAtChildChange(c.killAt, command, calls, &at);
			if (calls < c.killAt) {
				// Past the run's last call: it ended on its own.
				Restart();
				end = CaseEnd::Past;
				outcome = std::to_string(calls) + " " + std::to_string(status);
				return;
			}
			ASSERT_EQ(status, 128 + SIGKILL);
			printf("EXPLORE-AT %s\n", at.c_str());
		} else if (c.stop == Stop::AtCall) {
			long calls = 0;
			ASSERT_EQ(RunKilledAtChange(0, command, calls, nullptr, nullptr, c.call, c.nth), 128 + SIGKILL)
				<< "the first run never made " << c.call;
		} else {
			ASSERT_TRUE(StopFirstRun(c.stop)) << "the first run never reached its stop";
		}
		succeeded = ProgressNow() == "R:0";
		settled = succeeded;
		Restart();
		// Once it had reported success, its set on the volume is a finished
		// run's; until its change ends, the old flash's goes back with it.
		const bool unended = succeeded && c.command != Command::Group && !StandingChain().empty();
		for (const char *vol : kVolumes)
			if (succeeded) {
				if (unended)
					beforeUnended[vol] = {lastSet[vol], setStood[vol]};
				lastSet[vol] = SetOn(vol);
				setStood[vol] = !lastSet[vol].empty();
			}
		if (succeeded && SameSystem(Current(""), whole))
			finished = whole;
		add(std::string("stopped, ") + (SameSystem(Current(""), old) ? "old" : finished ? whole.name : "neither"));
	}
	// A group run keeps no copy of what it overwrites: what it left is all
	// that a later run can save, and, stopped in its writes, put back.
	// Its rd.gz half written, only a run that writes rd.gz can end whole.
	// What a finished run left is what a later run saves, too, and so is
	// what a run left that had ended its change (stopped while retiring it,
	// once it had reported success: its record alone proves nothing).
	bool rdGzCut = false;
	if ((c.command == Command::Group || c.stop == Stop::Finished || (succeeded && StandingChain().empty())) &&
	    !SameSystem(Current(""), old)) {
		const bool byGroup = c.command == Command::Group && c.stop != Stop::Finished;
		installed = Current(byGroup ? "as the group run left it" : "as the finished run left it");
		installedFlash = Snapshot().flash;
		if (!succeeded) {
			reference = installed;
			rdGzCut = installed.rdGz != old.rdGz && installed.rdGz != whole.rdGz;
		}
	}
	// Stopped once it had retired a backup set, the first run had finished:
	// no later run undoes it.
	if (c.stop == Stop::BetweenRetirements) {
		reference = whole;
		settled = true;
	}

	// A reboot needs a whole system on the flash: the first patch's, or the
	// old one as it was; and a whole boot loader. Another patch directory's run
	// does not: while the stopped run's change stands it is refused.
	const bool onWhole = SameSystem(Current(""), whole);
	if (c.next == Next::NewerFails && ((!onWhole && !SameSystem(Current(""), old)) || !WholeBootLoader())) {
		end = CaseEnd::NotApplicable;
		return;
	}
	// A boot device takes no rd.bin.
	if ((c.next == Next::WithoutRdBin || c.next == Next::RemovedThenOtherWithoutRdBin) && c.bootDevice) {
		end = CaseEnd::NotApplicable;
		return;
	}

	// A first run stopped once its swap had begun: the next run finishes the
	// swap, and the set in place on /volume1 is that volume's upgrade set; a
	// run on /volume2 refuses (7) as after a success, and the recovery run
	// then finishes the first run.
	auto setInPlace = [&] { return succeeded || UpgradeOnVolume(first, kVolume); };
	switch (c.next) {
	case Next::Same:
		EXPECT_EQ(run(first, {"-x"}, ""), 0);
		break;
	case Next::SameFails:
		EXPECT_EQ(run(first, {"-x"}, Failing()), FailStatus());
		EXPECT_EQ(run(first, {"-x"}, ""), 0);
		break;
	case Next::NewerFails: {
		// The appliance boots what the flash holds whole: the first patch's
		// system, whose root it then becomes, or the old one as it was.
		if (onWhole) {
			Pairs version = kSystemVersion;
			version["minorversion"] = "3";
			version["productversion"] = "6.3";
			version["buildnumber"] = kFirst.build;
			WriteKeys("/etc.defaults/VERSION", version);
			// A network installer reads the installed system from the disk.
			if (c.network)
				WriteKeys(std::string(kDiskRoot) + "/etc.defaults/VERSION", version);
			// The start installs the upgrade files.
			for (const char *volume : kVolumes) {
				for (const char *name : kUpgradeNames)
					fs::remove_all(std::string(volume) + "/" + name);
				setStood[volume] = false;
				lastSet[volume].clear();
				beforeUnended.erase(volume);
			}
			held.clear();
			installed = reference = whole;
			installedFlash = Snapshot().flash;
			finished.reset();
		}
		patches = {WritePatch(kNewer)};
		if (c.command == Command::Small)
			patches.back() = WithBootImagesOf(patches.back(), first);
		here = patches.back();
		EXPECT_EQ(run(patches.back(), {"-x"}, Failing()), FailStatus());
		break;
	}
	case Next::Group: {
		// After an interrupted resize a group run may also refuse, changing nothing.
		const int status = run(first, {"-g"}, "");
		EXPECT_TRUE(status == 0 || c.stop == Stop::AfterGrownEntry) << "-g exited " << status;
		EXPECT_EQ(run(first, {"-x"}, Failing()), FailStatus());
		break;
	}
	case Next::OtherVolume: {
		// The chain's moved files go with it to /volume2; those of a finished
		// run are /volume1's upgrade set, and the run refuses.
		const int status = run(first, {"-x", "-v", "/volume2"}, "");
		EXPECT_TRUE(status == 0 || (status == 7 && setInPlace())) << "-v /volume2 exited " << status;
		// Back on /volume1: after a run that finished on /volume2 it refuses as well.
		const int back = run(first, {"-x"}, Failing());
		EXPECT_TRUE(back == FailStatus() || (back == 7 && status == 0)) << "back on /volume1 with faults exited " << back;
		break;
	}
	case Next::WithoutRdBin: {
		PatchImages without = first;
		without.rdBin.clear();
		fs::remove(std::string(kPatchDir) + "/rd.bin");
		here = without;
		// A kernel that moves rd.gz cannot go without it, nor a half-written
		// rd.gz. A group run stopped between listing rd.gz as half written and
		// erasing it, or between writing it and listing it whole, may leave
		// the run refusing as well: the same command gets past once rd.bin is
		// back.
		const int status = run(without, {"-x"}, "");
		const bool mayRefuse = c.command == Command::Group && !succeeded && status == 15;
		if (!mayRefuse) {
			EXPECT_EQ(status != 0, first.zImage.size() > kParts[1].size || rdGzCut)
				<< status << (rdGzCut ? ": rd.gz is half written" : "");
		}
		if ((rdGzCut || mayRefuse) && status != 0) {
			// What the refusal asks: a patch that holds rd.bin, with which the
			// same command makes the system whole.
			WriteText(std::string(kPatchDir) + "/rd.bin", first.rdBin);
			here = first;
		} else {
			settled = settled || status != 0;
		}
		break;
	}
	case Next::KilledEarly:
		killed([] { return RunKilledAfter("A:10"); }, "A:10");
		EXPECT_EQ(run(first, {"-x"}, ""), 0);
		break;
	case Next::FailsEarly:
		run(first, {"-x"}, gBootDevice ? kLoaderReadFails : kBackupReadFails);
		break;
	case Next::OtherVolumeFails: {
		// The chain's set is used wherever it is; a finished run's files are
		// /volume1's upgrade set, and the run refuses.
		const int status = run(first, {"-x", "-v", "/volume2"}, Failing());
		EXPECT_TRUE(status == FailStatus() || (status == 7 && setInPlace()))
			<< "-v /volume2 with faults exited " << status;
		EXPECT_EQ(run(first, {"-x"}, Failing()), FailStatus());
		break;
	}
	case Next::OtherPatchDirFails: {
		// The stopped run's system is the installed one only once it had
		// reported success.
		if (onWhole && succeeded)
			reference = whole;
		finished.reset();
		patches.push_back(WritePatch(kNewer, kOtherPatchDir));
		// It puts back what it found, or refuses while the stopped run's
		// change stands.
		const int status = run(patches.back(), {"-x"}, Failing());
		EXPECT_TRUE(status == FailStatus() || status == 15) << "the other patch directory's run exited " << status;
		EXPECT_EQ(run(first, {"-x"}, ""), 0);
		break;
	}
	case Next::CopyThenSameFails: {
		// The copy holds the stopped run's chain file and backups, but it is not
		// the directory whose change stands: it is refused, or starts afresh.
		PatchImages copy = first;
		copy.dir = kCopyPatchDir;
		fs::copy(kPatchDir, kCopyPatchDir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
		const int status = run(copy, {"-x"}, "");
		EXPECT_TRUE(status == 0 || status == 15) << "the copy's run exited " << status;
		const int again = run(first, {"-x"}, Failing());
		EXPECT_TRUE(again == FailStatus() || (again == 15 && status == 0)) << "the first directory's run exited " << again;
		if (again != 15) {
			EXPECT_EQ(run(first, {"-x"}, ""), 0);
		}
		break;
	}
	case Next::OtherPatchDirArchiveFails: {
		if (onWhole && succeeded)
			reference = whole;
		finished.reset();
		patches.push_back(WritePatch(kNewer, kOtherPatchDir));
		// Every step of it written, its archive's check fails: it puts back
		// what it found, or refuses while the stopped run's change stands.
		const int status = run(patches.back(), {"-x"}, kArchiveFails);
		EXPECT_TRUE(status == 26 || status == 15) << "the other patch directory's run exited " << status;
		break;
	}
	case Next::SameArchiveFails: {
		const int status = run(first, {"-x"}, kArchiveFails);
		EXPECT_TRUE(status == 26 || status == 15) << "the run failing at its archive step exited " << status;
		break;
	}
	case Next::OtherVolumeCutCopy: {
		// The copy cut halfway is no set: the same command again makes a whole
		// one, or refuses as it does with no copy after a finished run.
		run(first, {"-x", "-v", "/volume2"}, "", false, true);
		const int status = run(first, {"-x", "-v", "/volume2"}, "");
		EXPECT_TRUE(status == 0 || (status == 7 && setInPlace())) << "-v /volume2 again exited " << status;
		break;
	}
	case Next::RenamedThenSameFails:
	case Next::MovedThenSameFails: {
		// The change goes with its directory, found by its token: the same
		// patch fails from where it went and puts back what the change made,
		// then finishes.
		PatchImages moved = first;
		if (c.next == Next::RenamedThenSameFails) {
			moved.dir = kRenamedPatchDir;
			fs::rename(kPatchDir, moved.dir);
		} else {
			moved.dir = kMovedPatchDir;
			fs::copy(kPatchDir, moved.dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
			fs::remove_all(kPatchDir);
		}
		patches = {moved};
		here = moved;
		EXPECT_EQ(run(moved, {"-x"}, Failing()), FailStatus());
		EXPECT_EQ(run(moved, {"-x"}, ""), 0);
		break;
	}
	case Next::RemovedThenOther:
	case Next::RemovedThenOtherWithoutRdBin: {
		// The stopped run's directory removed, its backups with it: another
		// directory's newer patch is refused while that change stands, or
		// makes a whole system of its own.
		if (onWhole && succeeded)
			reference = whole;
		finished.reset();
		PatchImages other = WritePatch(kNewer, kOtherPatchDir);
		if (c.next == Next::RemovedThenOtherWithoutRdBin) {
			other.rdBin.clear();
			fs::remove(std::string(kOtherPatchDir) + "/rd.bin");
		}
		const std::string loader = ReadText(std::string(kPatchDir) + "/RedBoot.msys");
		fs::remove_all(kPatchDir);
		patches = {other};
		mayStayRefused = true;
		const int status = run(other, {"-x"}, "");
		EXPECT_TRUE(status == 0 || status == 15) << "the other patch directory's run exited " << status;
		// Its files, once its set stood, are that set's, which the next
		// finished run replaces.
		if (status == 0)
			patches.clear();
		// The user brings the first patch back where it was.
		fs::create_directories(kPatchDir);
		fs::copy_file(UPDATER_BIN, std::string(kPatchDir) + "/updater");
		chmod((std::string(kPatchDir) + "/updater").c_str(), 0755);
		WriteText(std::string(kPatchDir) + "/RedBoot.msys", loader);
		here = WritePatch(c.stop == Stop::AfterGrownEntry ? kGrown : kFirst);
		patches.push_back(here);
		break;
	}
	case Next::NoFlashUpdate: {
		// It writes no partition: refused while one is half written, else
		// it ends on the system it found.
		const std::string mark = std::string(kPatchDir) + "/noflashupdate";
		WriteText(mark, "");
		const int status = run(first, {"-x"}, "");
		fs::remove(mark);
		EXPECT_TRUE(status == 0 || status == 15) << "the run without the flash exited " << status;
		break;
	}
	case Next::GroupFromOther: {
		// Refused while the stopped run's change stands, or a whole system.
		patches.push_back(WritePatch(kNewer, kOtherPatchDir));
		const int status = run(patches.back(), {"-g"}, "");
		EXPECT_TRUE(status == 0 || status == 15 || c.stop == Stop::AfterGrownEntry)
			<< "-g from the other patch directory exited " << status;
		break;
	}
	case Next::NewerHereKilled:
	case Next::NewerOtherKilled: {
		// The newer run killed at its own call, its swap's included: until a
		// run of it has succeeded, a failing one leaves the set of the flash
		// it leaves, the finished run's.
		const bool same = c.next == Next::NewerHereKilled;
		const PatchImages newer = WritePatch(kNewer, same ? kPatchDir : kOtherPatchDir);
		// The first patch's moved files are its finished set's, which the
		// newer run's replaces: the recovery is the killed run's command.
		patches = {newer};
		here = newer;
		ran.push_back(newer);
		long calls = 0;
		std::string at;
		const int status = RunKilledAtChange(c.laterKill, {"-x"}, calls, &at, nullptr, nullptr, 1,
						     newer.dir + "/updater");
		if (calls < c.laterKill) {
			Restart();
			end = CaseEnd::Past;
			outcome = std::to_string(calls) + " " + std::to_string(status);
			return;
		}
		ASSERT_EQ(status, 128 + SIGKILL);
		printf("EXPLORE-AT %s\n", at.c_str());
		const bool newerSucceeded = ProgressNow() == "R:0";
		Restart();
		expectKept();
		// Reported, but its change not ended: a failing run still puts back
		// the flash and the set the first run left.
		if (newerSucceeded && StandingChain().empty()) {
			const System newerWhole = Installs(newer, reference, false);
			if (SameSystem(Current(""), newerWhole))
				finished = newerWhole;
			settled = true;
			held = UpgradeFiles(kVolume);
			for (const char *vol : kVolumes) {
				lastSet[vol] = SetOn(vol);
				setStood[vol] = !lastSet[vol].empty();
			}
		}
		add(std::string("killed") + (newerSucceeded ? " after R:0" : ""));
		const int failing = run(newer, {"-x"}, Failing());
		EXPECT_TRUE(failing == FailStatus() || failing == 15) << "the newer patch failing exited " << failing;
		EXPECT_EQ(run(newer, {"-x"}, ""), 0);
		break;
	}
	case Next::NewerHere: {
		// The newer patch takes the place of the first in its directory.
		patches = {WritePatch(kNewer)};
		here = patches.back();
		const int status = run(here, {"-x"}, Failing());
		EXPECT_TRUE(status == FailStatus() || status == 15) << "the newer patch failing exited " << status;
		EXPECT_EQ(run(here, {"-x"}, ""), 0);
		break;
	}
	}
	// The first run's command once more, with no hand work.
	run(here, command, "", true);
	// Every staging directory that holds anything is named by a record: a
	// later run puts it back or removes it.
	const std::string unnamed = UnnamedStagings();
	EXPECT_TRUE(unnamed.empty()) << "staging directories no record names outlive the runs: " << unnamed;
}

// A case's name, kept for the whole run.
const char *Name(std::string name)
{
	static std::deque<std::string> names;
	names.push_back(std::move(name));
	return names.back().c_str();
}

// A row of the sweep: its case, which must apply, and its figures for the README.
void SweepRow(const SweepCase &c)
{
	CaseEnd end;
	std::string outcome;
	RunCase(c, end, outcome);
	EXPECT_EQ(end, CaseEnd::Ran) << "the follow-up does not apply where the first run stopped";
	if (c.next == Next::OtherVolumeCutCopy) {
		EXPECT_NE(outcome.find(kCutInCopy), std::string::npos) << "no copy of packages to /volume2 was cut";
	}
	printf("SWEEP\t%s\t%s\n", c.name, outcome.c_str());
}

class Sweep : public testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, EmmcEveryRunLeavesOneWholeSystem)
{
	HARNESS_NEED_DEVICE(kEmmcDevice);
	SweepRow(GetParam());
}

// Every stop point against every next run; a reboot and another patch
// directory only once the flash is whole; an early end only after the moves
// or a finished run; a network install stopped in its flash phase or after
// its moves, then run again.
std::vector<SweepCase> SweepCases()
{
	const std::pair<const char *, Stop> stops[] = {
		{"BeforeBackupMark", Stop::BeforeBackupMark}, {"AfterBackupMark", Stop::AfterBackupMark},
		{"InFlashWrite", Stop::InFlashWrite},	      {"AfterFlash", Stop::AfterFlash},
		{"InCopyPhase", Stop::InCopyPhase},	      {"AfterMoves", Stop::AfterMoves},
		{"AfterSuccess", Stop::AfterSuccess},	      {"Finished", Stop::Finished},
		{"InImagePutBack", Stop::InImagePutBack},     {"AfterGrownEntry", Stop::AfterGrownEntry},
		{"BetweenRetirements", Stop::BetweenRetirements}, {"BeforeSetMark", Stop::BeforeSetMark},
	};
	std::vector<SweepCase> cases;
	for (bool network : {false, true})
		for (const auto &[stopName, stop] : stops) {
			const bool flashWhole = stop == Stop::AfterFlash || stop == Stop::InCopyPhase ||
						stop == Stop::AfterMoves || stop == Stop::AfterSuccess ||
						stop == Stop::Finished || stop == Stop::BetweenRetirements;
			// A network install's records: at the backup mark, in the flash writing, of the moves.
			const bool networkStop = stop == Stop::AfterBackupMark || stop == Stop::InFlashWrite ||
						 stop == Stop::AfterMoves;
			if (network && !networkStop)
				continue;
			for (const auto &[nextName, next] : kNexts) {
				const bool onWholeFlash = next == Next::NewerFails;
				if (onWholeFlash && !flashWhole)
					continue;
				// An early end after a run that moved its files or finished.
				const bool early = next == Next::KilledEarly || next == Next::FailsEarly;
				if (early && stop != Stop::AfterMoves && stop != Stop::Finished)
					continue;
				if (network && next != Next::Same && next != Next::SameFails)
					continue;
				// A directory removed, a run without the flash, -g from
				// another directory: explored by tests/explore-kills.sh.
				if (next == Next::RemovedThenOther || next == Next::RemovedThenOtherWithoutRdBin ||
				    next == Next::NoFlashUpdate || next == Next::GroupFromOther ||
				    next == Next::NewerHereKilled || next == Next::NewerOtherKilled)
					continue;
				// A run failing at its archive step, or a newer patch in the same
				// directory: in the flash writing, after the moves, after a finished run.
				const bool late = next == Next::OtherPatchDirArchiveFails || next == Next::SameArchiveFails ||
						  next == Next::NewerHere;
				if (late && stop != Stop::InFlashWrite && stop != Stop::AfterMoves && stop != Stop::Finished)
					continue;
				// A packages copy to /volume2 cut halfway: after stops before,
				// inside and after the moves. After a run that had reported
				// success, -v /volume2 refuses (7) before it copies anything.
				if (next == Next::OtherVolumeCutCopy && stop != Stop::InFlashWrite &&
				    stop != Stop::InCopyPhase && stop != Stop::AfterMoves && stop != Stop::BeforeSetMark)
					continue;
				cases.push_back(SweepCase{
					Name(std::string(network ? "NetworkInstall" : "") + stopName + "Then" + nextName),
					stop, next, network});
			}
		}
	// A network installer's group run, which keeps no copy, stopped with
	// rd.gz erased and its first block written: a patch without rd.bin
	// cannot make it whole and is refused; the group run again does.
	SweepCase group{"NetworkInstallGroupInRdGzWriteThenWithoutRdBin", Stop::AtCall, Next::WithoutRdBin, true,
			0, false, "pwrite64 /dev/mtd2", 2};
	group.command = Command::Group;
	cases.push_back(group);
	return cases;
}

INSTANTIATE_TEST_SUITE_P(FullRun, Sweep, testing::ValuesIn(SweepCases()),
			 [](const testing::TestParamInfo<SweepCase> &info) { return std::string(info.param.name); });

// The same on a boot-device system whose boot loader the run rewrites, its
// first run stopped where the kill-point explorer found faults.
class BootDeviceSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(BootDeviceSweep, BootDeviceBootLoaderEveryRunLeavesOneWholeSystem)
{
	HARNESS_NEED_DEVICE(kBootDevice);
	SweepRow(GetParam());
}

std::vector<SweepCase> BootDeviceSweepCases()
{
	const struct {
		const char *name;
		const char *call;
		int nth;
		bool whole; // the stop leaves a whole system to reboot into
	} stops[] = {
		// The second image half copied onto the boot partition.
		{"InImageInstall", "write /tmp/bootmnt/quorhdpack_img.txz", 1, false},
		// The boot loader erased and its first block written.
		{"InBootLoaderWrite", "pwrite64 /dev/mtd0", 2, false},
		// A run that succeeded, its set retired, the note of its volume not
		// yet (the first such call removes the note's temporary).
		{"BetweenRetirements", "unlink /volume1/upd@te/quorb@ckup.volume", 2, true},
	};
	const std::pair<const char *, Next> nexts[] = {
		{"Same", Next::Same},		  {"SameFails", Next::SameFails},
		{"FailsEarly", Next::FailsEarly}, {"OtherVolumeFails", Next::OtherVolumeFails},
		{"NewerFails", Next::NewerFails}, {"OtherPatchDirFails", Next::OtherPatchDirFails},
		{"CopyThenSameFails", Next::CopyThenSameFails},
	};
	std::vector<SweepCase> cases;
	for (const auto &stop : stops)
		for (const auto &[nextName, next] : nexts) {
			// A reboot needs a whole system and boot loader.
			if (next == Next::NewerFails && !stop.whole)
				continue;
			cases.push_back(SweepCase{Name(std::string(stop.name) + "Then" + nextName), Stop::AtCall, next,
						  false, 0, true, stop.call, stop.nth});
		}
	return cases;
}

INSTANTIATE_TEST_SUITE_P(FullRun, BootDeviceSweep, testing::ValuesIn(BootDeviceSweepCases()),
			 [](const testing::TestParamInfo<SweepCase> &info) { return std::string(info.param.name); });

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
			    " again to finish it, nothing is changed; its last run: " + dir + "/updater -g -v /volume2"))
		<< "the refusal does not name the command with its options";
	EXPECT_TRUE(ReadText("/volume2/quorb@ckup/RedBoot.msys") == gOldLoader);

	EXPECT_EQ(RunUpdater("/", first.dir + "/updater", {"-g", "-v", "/volume2"}), 0);
	Restart();
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == newLoader) << Shown(fakemtd::Contents("/dev/mtd0"));
	EXPECT_FALSE(fs::exists("/volume2/quorb@ckup/RedBoot.msys"));
}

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

} // namespace sweep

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

// ---------------------------------------------------------------------------
// Every kill point of the sweep's first run: the program is killed at the
// entry of its k-th changing system call, then one follow-up runs, and the
// sweep's checks hold after each run that ends. Driven by
// tests/explore-kills.sh, one sandbox per case:
//   --explore=count       a whole first run: "EXPLORE-CALLS <n>"
//   --explore=ccount      the same, its helpers' calls: "EXPLORE-CHILD-CALLS <n>"
//   --explore=<k>:<next>  killed at call k, then follow-up <next>
// Without the option the case does nothing.

namespace {
namespace explore {

using namespace sweep;
using sweep::Installs;

// --explore=... as given on the command line, empty without it.
std::string Option()
{
	const std::string cmdline = ReadText("/proc/self/cmdline");
	const std::string key = "--explore=";
	for (size_t pos = 0; pos < cmdline.size(); pos = cmdline.find('\0', pos) + 1) {
		if (cmdline.compare(pos, key.size(), key) == 0)
			return cmdline.substr(pos + key.size(), cmdline.find('\0', pos) - pos - key.size());
		if (cmdline.find('\0', pos) == std::string::npos)
			break;
	}
	return "";
}

// The first run's command: "x" (the default), "r" or "g".
Command CommandOf(const std::string &name)
{
	return name == "r" ? Command::Small : name == "g" ? Command::Group : Command::Install;
}

// One case of the exploration on the system named, as the option says; a
// network install's first run is its installer's (network).
void Explore(const std::string &option, bool bootDevice, bool network)
{
	// "count" the program's calls, "ccount" its helpers': each in a sandbox
	// of its own, on the unit as a case finds it (a second run on what the
	// first left would make calls no case makes).
	if (option.rfind("count", 0) == 0 || option.rfind("ccount", 0) == 0) {
		const bool helpers = option.rfind("ccount", 0) == 0;
		const std::string rest = option.substr(helpers ? 1 : 0);
		const Command command = CommandOf(rest.substr(std::min(rest.size(), sizeof("count"))));
		SetUpSystem(bootDevice, network);
		const PatchImages first = WritePatch(kFirst);
		if (command == Command::Small)
			InstallBootImagesOf(first);
		const System old = Current("old");
		long calls = 0;
		std::map<uint64_t, long> byCall;
		harness::LogCapture log("/dev/log");
		const int status = helpers ? RunKilledAtChildChange(0, ArgsOf(command), calls, nullptr, &byCall)
					   : RunKilledAtChange(0, ArgsOf(command), calls, nullptr, &byCall);
		EXPECT_EQ(status, 0);
		const System expected = Installs(first, old, command == Command::Small);
		EXPECT_TRUE(SameSystem(Current(""), expected)) << Differences(expected, Current(""));
		if (testing::Test::HasFailure())
			for (const harness::LogEntry &e : log.Entries())
				printf("the run logged: %s\n", e.message.c_str());
		std::string each;
		for (const auto &[nr, n] : byCall)
			each += std::string(each.empty() ? "" : ", ") + kCallNames.at(nr) + " " + std::to_string(n);
		printf("%s %ld %s\n", helpers ? "EXPLORE-CHILD-CALLS" : "EXPLORE-CALLS", calls, each.c_str());
		return;
	}
	// "lcount": a newer patch's run after a finished one, in the same
	// directory: its calls.
	if (option == "lcount") {
		SetUpSystem(bootDevice, network);
		const PatchImages first = WritePatch(kFirst);
		EXPECT_EQ(RunUpdater("/", kProgram, {"-x"}), 0);
		Restart();
		WritePatch(kNewer);
		long calls = 0;
		std::map<uint64_t, long> byCall;
		EXPECT_EQ(RunKilledAtChange(0, {"-x"}, calls, nullptr, &byCall), 0);
		std::string each;
		for (const auto &[nr, n] : byCall)
			each += std::string(each.empty() ? "" : ", ") + kCallNames.at(nr) + " " + std::to_string(n);
		printf("EXPLORE-CALLS %ld %s\n", calls, each.c_str());
		return;
	}
	// k:follow-up[:command]; k 0: the first run not killed; ck: at its
	// helpers' k-th call; Lk: the first run finished, the follow-up's
	// newer run killed at its own k-th call.
	const size_t colon = option.find(':');
	ASSERT_NE(colon, std::string::npos) << option;
	const bool later = option[0] == 'L';
	const bool child = option[0] == 'c';
	const long k = atol(option.c_str() + (child || later ? 1 : 0));
	ASSERT_GE(k, 0) << option;
	const size_t second = option.find(':', colon + 1);
	const std::string name = option.substr(colon + 1, second == std::string::npos ? second : second - colon - 1);
	const Command command = CommandOf(second == std::string::npos ? "" : option.substr(second + 1));
	auto next = std::find_if(std::begin(kNexts), std::end(kNexts), [&](const auto &n) { return name == n.first; });
	ASSERT_NE(next, std::end(kNexts)) << option;

	// The sweep's case, its first run killed at call k.
	CaseEnd end;
	std::string outcome;
	SweepCase c{nullptr, k == 0 || later ? Stop::Finished : child ? Stop::AtChildChange : Stop::AtChange,
		    next->second, network, later ? 0 : k, bootDevice};
	c.command = command;
	if (later)
		c.laterKill = k;
	const bool killsLater = next->second == Next::NewerHereKilled || next->second == Next::NewerOtherKilled;
	ASSERT_EQ(later, killsLater) << option << ": a newer run's kill point goes with its follow-ups alone";
	RunCase(c, end, outcome);
	printf("%s %s\n",
	       end == CaseEnd::Past ? "EXPLORE-PAST" : end == CaseEnd::NotApplicable ? "EXPLORE-NA" : "EXPLORE-RUNS",
	       outcome.c_str());
}

TEST(ExploreSweep, EmmcKilledAtCall)
{
	const std::string option = Option();
	if (option.empty())
		GTEST_SKIP() << "run by tests/explore-kills.sh";
	HARNESS_NEED_DEVICE(kEmmcDevice);
	Explore(option, false, false);
}

// A boot-device system whose boot loader the run rewrites.
TEST(ExploreSweep, BootDeviceBootLoaderKilledAtCall)
{
	const std::string option = Option();
	if (option.empty())
		GTEST_SKIP() << "run by tests/explore-kills.sh --system bootdevice";
	HARNESS_NEED_DEVICE(kBootDevice);
	Explore(option, true, false);
}

// The same, the first run a network installer's.
TEST(ExploreSweep, NetworkInstallEmmcKilledAtCall)
{
	const std::string option = Option();
	if (option.empty())
		GTEST_SKIP() << "run by tests/explore-kills.sh --first r|g";
	HARNESS_NEED_DEVICE(kEmmcDevice);
	Explore(option, false, true);
}

TEST(ExploreSweep, NetworkInstallBootDeviceBootLoaderKilledAtCall)
{
	const std::string option = Option();
	if (option.empty())
		GTEST_SKIP() << "run by tests/explore-kills.sh --system bootdevice --first r|g";
	HARNESS_NEED_DEVICE(kBootDevice);
	Explore(option, true, true);
}

} // namespace explore
} // namespace
