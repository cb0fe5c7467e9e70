// The whole-run tests' fixture: the sandbox each case runs in, and the
// appliance, the runs and the checks of full_run_fixture.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "boot_image_helpers.h"
#include "child.h"
#include "fakemtd_client.h"
#include "full_run_fixture.h"
#include "quorhw/partition.h"
#include "quorhw/system.h"
#include "sandbox.h"
#include "updater.h"

HARNESS_SANDBOX_BINDS(TEST_TOOLS_DIR "/cksum", boottest::kRealCksum, "/usr/bin/mount", boottest::kRealMount,
		      TEST_TOOLS_DIR "/flash_unlock", "/usr/sbin/flash_unlock", TEST_TOOLS_DIR "/flash_erase",
		      "/usr/sbin/flash_erase", TEST_TOOLS_DIR "/flashcp", "/usr/sbin/flashcp");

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

using fullrun::kBootDevice;
using fullrun::kEmmcDevice;

} // namespace

// Cases named "BootDevice" run on a system that boots from a loop-backed boot
// partition, with the kernel's skip flag for the boot loader (unless named
// "BootLoader") and a clock that
// runs fifty times faster through the waits between lock and unlock.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	// Cases are picked by substrings of the test's name, so one name can match several:
	// "BootDeviceBootLoaderKilledAtCall" takes both the boot-device setup and the boot-loader
	// command line.
	const bool bootDevice = test.find("BootDevice") != std::string::npos;
	if (bootDevice) {
		// FAKETIME "+0 x50" keeps the start time but runs the preloaded clock fifty times faster.
		fakemtd::Preload(box, kFaketime);
		box.SetEnv("FAKETIME", "+0 x50");
		box.SetKernel("quor_dyn_module", "1\n");
		box.SetKernel("quor_install_flag", "");
		box.AddTool(QUOR_SYSTEM_DUMP_TOOL, "#!/bin/sh\nexit 0\n");
		const bool bootLoader = test.find("BootLoader") != std::string::npos;
		// Only the "BootLoader" line leaves out skip_uboot_upd; it is bound read-only over
		// /proc/cmdline just below.
		box.WriteFile("/run/fixture/cmdline", bootLoader ? "console=ttyS0,115200 root=/dev/md0 rw\n"
								 : "console=ttyS0,115200 skip_uboot_upd root=/dev/md0 rw\n");
		box.BindReadOnly(box.HostPath("/run/fixture/cmdline"), "/proc/cmdline");
		// Without loop devices, or when the image cannot be made, nothing is attached at
		// kBootDevice; the explore cases check for the device with HARNESS_NEED_DEVICE.
		if (harness::LoopDevicesAvailable()) {
			std::string image = box.HostPath("/run/quorboot2.img");
			if (harness::MakeExtImage(image, "ext2", 8))
				box.AttachImage(image, kBootDevice);
		}
	} else {
		fakemtd::Preload(box);
	}
	// "NetworkInstallEmmcKilledAtCall" matches here too, so it gets the eMMC image and the
	// kEmmcMount script.
	const bool emmc = test.find("Emmc") != std::string::npos;
	if (emmc && harness::LoopDevicesAvailable()) {
		std::string image = box.HostPath("/run/sda4.img");
		if (harness::MakeExtImage(image, "ext2", 8))
			box.AttachImage(image, kEmmcDevice);
	}
	// Without /initrd the program takes itself for the network installer.
	if (test.find("NetworkInstall") != std::string::npos)
		box.SetInitrd(false);
	// The wrapper's first line is dropped so that kArchiveCksumFails, with its own shebang, runs
	// first and falls through into the rest of the wrapper unless it exits 1 on the archive.
	const std::string wrapper = boottest::kCksumWrapper;
	box.AddTool("/usr/bin/cksum", kArchiveCksumFails + wrapper.substr(wrapper.find('\n') + 1));
	box.AddTool(QUOR_SFDISK, kFakeSfdisk);
	box.AddTool("/bin/mount", emmc ? kEmmcMount : kFakeMount);
	box.AddTmpfs("/volume1", kVolumeBytes);
	// Every ExploreSweep name contains "Sweep", so those cases all get a second 64 MiB volume.
	if (test.find("Sweep") != std::string::npos || test.find("AcrossVolumes") != std::string::npos ||
	    test.find("TakenOver") != std::string::npos)
		box.AddTmpfs("/volume2", kVolumeBytes);
	// The scripts at /bin/mv and /bin/cp exec "/usr/local/bin/real-" plus their own base name, so
	// the real programs must be bound there.
	if (test.find("CopyCut") != std::string::npos) {
		box.AddTool("/bin/mv", kCuttingCopy);
		box.AddTool("/bin/cp", kCuttingCopy);
		box.BindReadOnly("/usr/bin/mv", "/usr/local/bin/real-mv");
		box.BindReadOnly("/usr/bin/cp", "/usr/local/bin/real-cp");
	}
	// The service trees.
	box.AddTmpfs("/usr/quor/etc", 16ull << 20);
}

namespace fullrun {

namespace {

const char *const kLook = "/run/look";

} // namespace

const Pairs kPatchVersion = {
	{"majorversion", "6"},	   {"minorversion", "3"},	  {"buildphase", "0"},
	{"productversion", "6.3"}, {"buildnumber", "8100"},	  {"unique", kUnique},
	{"extractsize", "10240"},  {"packageextractsize", "1024"}, {"indexdbextractsize", "0"},
	{"quorhdpackimgextractsize", "0"},
};
const Pairs kSystemVersion = {
	{"majorversion", "6"}, {"minorversion", "2"}, {"buildphase", "0"}, {"productversion", "6.2"}, {"buildnumber", "7400"},
};

// One key="value" line per pair, in the map's sorted key order; empty pairs write an empty file.
void WriteKeys(const std::string &path, const Pairs &pairs)
{
	std::string text;
	for (const auto &[k, v] : pairs)
		text += k + "=\"" + v + "\"\n";
	WriteText(path, text);
}

// Directories are keyed with a trailing "/" so that empty ones still show and cannot collide with
// a file's key. The skipped path is neither recorded nor entered. An iteration error ends the walk
// quietly, so a missing root gives an empty map.
std::map<std::string, std::string> Tree(const std::string &root, const std::string &skip)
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

// The patch directory is left out of the volume because runs write into it.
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

// Besides matching the snapshot, none of the set's final names may have appeared on the volume.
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

void SetUpAppliance()
{
	fs::remove(kUpdateLog);
	WriteKeys("/etc.defaults/VERSION", kSystemVersion);
	WriteKeys("/etc.defaults/quorinfo.conf", {{"unique", kUnique}});
	// kFakeSfdisk prints /tmp/sfdisk.<n> for "-N<n>", so these answer for partitions 1 and 3.
	WriteText("/tmp/sfdisk.1", "/dev/sda1 2048 4982783 4980736 83 Linux\n");
	WriteText("/tmp/sfdisk.3", "/dev/sda3 9000000 9999999 1000000 83 Linux\n");

	std::vector<fakemtd::Device> layout;
	for (const auto &p : kParts)
		layout.push_back({p.device, p.name, p.base, p.size, kEb});
	fakemtd::Install(layout);
	std::string dir;
	for (const auto &p : kParts)
		dir += FisEntry(p);
	// The seed advances only for parts other than the FIS directory, which gets the directory
	// built from every part's FisEntry instead.
	unsigned seed = 100;
	for (const auto &p : kParts)
		fakemtd::Write(p.device, strcmp(p.name, "FIS directory") ? harness::PseudoBytes(p.datalen, seed++) : dir);

	fs::create_directories(kPatchDir);
	fs::copy_file(UPDATER_BIN, kProgram, fs::copy_options::overwrite_existing);
	chmod(kProgram, 0755);
	WriteKeys(std::string(kPatchDir) + "/VERSION", kPatchVersion);
	// The patch's boot loader is the first datalen bytes of /dev/mtd0, and ExpectInstalled checks
	// that mtd0 is left as it was.
	WriteText(std::string(kPatchDir) + "/RedBoot.msys", fakemtd::Contents("/dev/mtd0").substr(0, kParts[0].datalen));
	WriteText(std::string(kPatchDir) + "/zImage", harness::PseudoBytes(300000, 11));
	WriteText(std::string(kPatchDir) + "/rd.bin", harness::PseudoBytes(200000, 12));
	WriteText(std::string(kPatchDir) + "/packages/base.qpkg", "package");
	WriteText("/tmp/src/etc/text", harness::PseudoText(300 * 1024, 7));
	// /tmp/expected.tar stays behind so ExpectInstalled can compare it with the
	// /volume1/QuorUpgrade.tar a run leaves.
	ASSERT_EQ(system("tar -cf /tmp/expected.tar -C /tmp/src . && xz -c /tmp/expected.tar > "
			 "/volume1/upd@te/hda1.tgz"),
		  0);
	// The setup's own writes would otherwise show up in Records and DeviceCalls.
	fakemtd::ClearJournal();
}

// Exit codes: 126 when chdir fails in the child, 127 when execv fails, 128 plus the signal when it
// dies by one (SIGKILL gives 137), and -1 when fork or waitpid fails.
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

std::vector<std::string> Records()
{
	std::vector<std::string> out;
	for (const auto &c : fakemtd::Journal()) {
		if (c.op != "progress" || c.progress.empty())
			continue;
		// Keeps the text before the second colon, searched from index 2: "A:10:x" gives "A:10";
		// with no second colon the whole record is kept.
		size_t second = c.progress.find(':', 2);
		out.push_back(c.progress.substr(0, second));
	}
	return out;
}

// Each item is followed by a space, the last one included.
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

void ExpectFailureMessage(harness::LogCapture &log, int err)
{
	std::string text = "Failed to accomplish the update! (errno = " + std::to_string(err) + ")";
	EXPECT_TRUE(log.Has(text)) << text;
	std::string updateLog = ReadText(kUpdateLog);
	EXPECT_NE(updateLog.find(text), std::string::npos) << updateLog;
	EXPECT_FALSE(log.Has(kCongratulations));
	EXPECT_EQ(updateLog.find(kCongratulations), std::string::npos) << updateLog;
}

std::map<std::string, std::string> BootPartition(const char *device)
{
	fs::create_directories(kLook);
	// A failed mount gives the single entry {"mount failed": device}, so any comparison with
	// expected files fails and shows the device.
	if (mount(device, kLook, "ext2", 0, nullptr) != 0)
		return {{"mount failed", device}};
	auto files = boottest::Files(kLook);
	umount(kLook);
	return files;
}

void SetBootPartition(const std::map<std::string, std::string> &files, const char *device)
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

// hda1.tgz is written by SetUpAppliance, so this must run after it for the manifest to cover all
// three names.
void WritePatchBootImages()
{
	for (const char *name : {"indexdb.txz", "quorhdpack_img.txz"})
		WriteText(std::string(kPatchDir) + "/" + name, NewBootImage(name));
	std::string manifest;
	for (const char *name : {"quorhdpack_img.txz", "indexdb.txz", "hda1.tgz"})
		manifest += boottest::ManifestLine(kPatchDir, name) + "\n";
	WriteText(std::string(kPatchDir) + "/checksum.quor", manifest);
}

void SetUpEmmcAppliance()
{
	// The journal is cleared again at the end because this function writes to the boot partition
	// and the patch after SetUpAppliance has returned.
	SetUpAppliance();
	WriteText("/etc.defaults/quorinfo.conf",
		  ReadText("/etc.defaults/quorinfo.conf") + "support_emmc_boot=\"yes\"\n");
	SetBootPartition(kOldBootImages, kEmmcDevice);
	WritePatchBootImages();
	fakemtd::ClearJournal();
}

void SetUpApplianceOf(bool emmc)
{
	if (emmc)
		SetUpEmmcAppliance();
	else
		SetUpAppliance();
}

void ExpectInstalled(const Installed &before, bool emmc)
{
	const std::string zImage = ReadText(std::string(kPatchDir) + "/zImage");
	const std::string rdBin = ReadText(std::string(kPatchDir) + "/rd.bin");
	// Each image partition must hold the image padded with 0xff to 0x100000 bytes: zImage's 300000
	// bytes plus 748576 bytes of 0xff, rd.bin's 200000 plus 848576.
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

// Letters rank in the order "APCRS", but min(letter, 3) gives R and S the same 3000. "P:66" gives
// 1066 and "S:5" gives 3005. An unknown letter, a missing colon or fewer than three characters
// give -1, and a non-numeric value counts as 0.
int Rank(const std::string &record)
{
	static const std::string letters = "APCRS";
	size_t letter = record.empty() ? std::string::npos : letters.find(record[0]);
	if (letter == std::string::npos || record.size() < 3 || record[1] != ':')
		return -1;
	return static_cast<int>(std::min<size_t>(letter, 3)) * 1000 + atoi(record.c_str() + 2);
}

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

pid_t StartTraced(const std::vector<std::string> &args, const std::string &program)
{
	std::vector<char *> argv = harness::ExecArgv(program.c_str(), args);
	// LeakSanitizer stops the threads it checks with ptrace, which a traced
	// process cannot: under it the program (and every process it forks) would
	// abort at exit instead of ending as the case has it.
	std::vector<std::string> env;
	// The environment is built before fork, so the child only has to call exec.
	for (char **e = environ; *e; ++e)
		if (strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
			env.emplace_back(*e);
	const char *asan = getenv("ASAN_OPTIONS");
	// An existing ASAN_OPTIONS such as "abort_on_error=1" becomes
	// "abort_on_error=1:detect_leaks=0"; with none set it is just "detect_leaks=0".
	env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
	std::vector<char *> envp;
	for (auto &e : env)
		envp.push_back(e.data());
	envp.push_back(nullptr);
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	// Its own process group lets kill(-pid) in EndTraced reach every helper it forks.
	setpgid(0, 0);
	if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || chdir("/") != 0)
		_exit(126);
	// The stop lets the parent set ptrace options before execve runs.
	raise(SIGSTOP);
	execve(program.c_str(), argv.data(), envp.data());
	_exit(127);
}

void EndTraced(pid_t pid, int *status)
{
	// The loop reaps until the program exits or dies by a signal, going past stop notifications;
	// it ends early if waitpid fails.
	kill(-pid, SIGKILL);
	while (waitpid(pid, status, 0) == pid && !WIFEXITED(*status) && !WIFSIGNALED(*status)) {
	}
}

bool RunKilledWhen(const std::function<bool()> &stop, const std::vector<std::string> &args)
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
			// A system-call stop shows SIGTRAP|0x80 and an event stop shows SIGTRAP with event
			// bits above bit 16. Any other stop is a real signal, which is passed on at the next
			// PTRACE_SYSCALL. stop() is asked at both the entry and the exit of each call.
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
	// False when the program ended on its own before stop() held, or when it died some other way.
	return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool RunKilledAfter(const std::string &after, const std::vector<std::string> &args)
{
	// With "P:66" the program is killed at the first stop once the progress rank reaches 1066. A
	// missing file ranks -1 and never gets there, but a malformed `after` also gives -1, so the
	// kill comes at the first stop.
	const int target = Rank(after);
	return RunKilledWhen([target] { return Rank(ProgressNow()) >= target; }, args);
}

std::string JournalText()
{
	int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, fakemtd::kJournal, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (fd < 0)
		return "";
	std::string text;
	char buf[65536];
	// The journal is read in 64 KiB chunks until read returns 0 or an error.
	for (long n; (n = syscall(SYS_read, fd, buf, sizeof(buf))) > 0;)
		text.append(buf, static_cast<size_t>(n));
	syscall(SYS_close, fd);
	return text;
}

bool RunKilledAtCall(const std::string &call)
{
	return RunKilledWhen([call] {
		const std::string text = JournalText();
		// A match counts only at the start of the journal or at the start of a line.
		return text.rfind(call, 0) == 0 || text.find("\n" + call) != std::string::npos;
	});
}

std::string DeviceCalls()
{
	std::string calls;
	for (const auto &c : fakemtd::Journal())
		if (c.op != "progress")
			calls += c.op + " " + c.device + "; ";
	return calls;
}

std::string Staging(const std::string &volume)
{
	std::error_code ec;
	// The first match in directory order is taken, and that order is unspecified; a missing volume
	// gives "".
	for (const auto &e : fs::directory_iterator(volume, ec))
		if (e.path().filename().string().rfind("QuorUpgradeStaging.", 0) == 0)
			return e.path().string();
	return "";
}

std::string MovedArchivePatch(const std::string &dir, const char *build, const std::string &indexdb)
{
	Pairs version = kPatchVersion;
	// A copy of kPatchVersion with only extractsize and buildnumber replaced.
	version["extractsize"] = kTooLargeToUnpack;
	version["buildnumber"] = build;
	WriteKeys(dir + "/VERSION", version);
	WriteText(dir + "/indexdb.txz", indexdb);
	return ReadText(dir + "/hda1.tgz");
}

std::map<std::string, std::string> SetOn(const std::string &volume)
{
	std::map<std::string, std::string> files;
	for (const char *name : kSetNames) {
		const std::string path = volume + "/" + name;
		std::error_code ec;
		// symlink_status sees a link itself rather than its target, so a link to a directory is
		// read as a file, not walked. A directory gets its own "/" entry and then its tree.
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

std::string SetDifferences(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b)
{
	std::string d;
	// Paths only in a come first as "gone" or "changed", then paths only in b as "new", each in
	// map order.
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

void WriteNewerPatch(const std::string &dir, bool moved, const std::string &build)
{
	// The program and RedBoot.msys are copied only when dir has no updater yet; VERSION and the
	// images are rewritten each time.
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
	// The old packages and /tmp/src are removed first so a previous build's files cannot linger in
	// this build's set or its expected archive.
	fs::remove_all(dir + "/packages");
	WriteText(dir + "/packages/base.qpkg", "package of " + build);
	WriteText(dir + "/indexdb.txz", "indexdb of " + build);
	fs::remove_all("/tmp/src");
	WriteText("/tmp/src/etc/text", harness::PseudoText(300 * 1024, seed + 2));
	ASSERT_EQ(system(("tar -cf /tmp/expected.tar -C /tmp/src . && xz -c /tmp/expected.tar > '" + dir +
			  "/hda1.tgz'").c_str()),
		  0);
}

} // namespace fullrun
