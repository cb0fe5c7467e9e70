// The VM lane's guest side, started by the VM's init: for each case, the
// case's six disks become MTD devices through block2mtd, the appliance is laid
// out around them, the updater runs (with the flash stand-in preloaded only
// for what the kernel lacks), and what it did goes to /results/<case>/ for the
// host to judge. The VM's root is a fresh initramfs: every fixed path here is
// the VM's own.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mtd/mtd-abi.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "fakemtd_client.h"
#include "files.h"
#include "flash_layout.h"
#include "log_capture.h"
#include "vm_cases.h"
#include "vm_images.h"

namespace fs = std::filesystem;
using harness::ReadText;
using harness::WriteText;
using vmlane::Case;
using vmlane::Kind;

namespace {

constexpr const char *kVolume = "/volume1";
constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kProgram = "/volume1/upd@te/updater";
constexpr const char *kStandIn = "/vm/lib/libfakemtd.so";
constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char *kBootDevice = "/dev/quorboot2";
constexpr const char *kLook = "/run/look";

// The partition tool prints /tmp/sfdisk.<n> for "-N<n>".
constexpr const char *kFakeSfdisk = "#!/bin/sh\nf=/tmp/sfdisk.${3#-N}\n[ -f \"$f\" ] && cat \"$f\"\nexit 0\n";
// No system disk here: every mount of it fails, as on a disk the run cannot read.
constexpr const char *kFakeMount = "#!/bin/sh\necho \"$@\" >> /tmp/mount.args\nexit 32\n";

void Say(const std::string &text)
{
	fprintf(stderr, "vm-guest: %s\n", text.c_str());
}

int Sh(const std::string &command)
{
	int rc = system(command.c_str());
	return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string DiskBySerial(const std::string &serial)
{
	for (const auto &e : fs::directory_iterator("/sys/block")) {
		std::string s = ReadText(e.path().string() + "/serial");
		while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
			s.pop_back();
		if (s == serial)
			return "/dev/" + e.path().filename().string();
	}
	return "";
}

bool UnloadFlash()
{
	if (!fs::exists("/sys/module/block2mtd"))
		return true;
	return syscall(SYS_delete_module, "block2mtd", O_NONBLOCK) == 0;
}

// block2mtd over six disks: /dev/mtd0 ... /dev/mtd5 with the names the flash
// table expects.
bool LoadFlash(const std::vector<std::string> &serials)
{
	if (!UnloadFlash())
		return false;
	std::string params;
	for (size_t i = 0; i < std::size(flashtest::kParts); ++i) {
		std::string disk = DiskBySerial(serials[i]);
		if (disk.empty())
			return false;
		params += "block2mtd=\"" + disk + ",64ki," + flashtest::kParts[i].name + "\" ";
	}
	std::string ko;
	for (const auto &e : fs::recursive_directory_iterator("/lib/modules"))
		if (e.path().filename() == "block2mtd.ko")
			ko = e.path().string();
	int fd = open(ko.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	long rc = syscall(SYS_finit_module, fd, params.c_str(), 0);
	close(fd);
	return rc == 0 && fs::exists("/dev/mtd5");
}

std::vector<std::string> CaseSerials(size_t index)
{
	std::vector<std::string> serials;
	for (size_t i = 0; i < std::size(flashtest::kParts); ++i)
		serials.push_back(vmlane::FlashSerial(index, i));
	return serials;
}

std::vector<std::string> SetSerials(const std::string &set)
{
	std::vector<std::string> serials;
	for (size_t i = 0; i < std::size(flashtest::kParts); ++i)
		serials.push_back(vmlane::SetFlashSerial(set, i));
	return serials;
}

std::string ReadDevice(const std::string &device)
{
	return ReadText(device);
}

// Puts bytes on a kernel MTD device: erase everything, then program.
bool WriteDevice(const std::string &device, const std::string &bytes)
{
	int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return false;
	mtd_info_user info{};
	bool ok = ioctl(fd, MEMGETINFO, &info) == 0;
	erase_info_user ei{0, info.size};
	ok = ok && ioctl(fd, MEMERASE, &ei) == 0;
	ok = ok && pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
	close(fd);
	return ok;
}

void Clean(const std::string &dir)
{
	std::error_code ec;
	for (const auto &e : fs::directory_iterator(dir, ec))
		fs::remove_all(e.path(), ec);
}

void WriteLayout(const std::string &faults, bool extraFileDevice = false)
{
	std::string json = "[\n";
	for (size_t i = 0; i < std::size(flashtest::kParts); ++i) {
		const auto &p = flashtest::kParts[i];
		json += std::string(i ? ",\n" : "") + "{\"device\": \"" + p.device + "\", \"name\": \"" + p.name +
			"\", \"offset\": " + std::to_string(p.base) + ", \"size\": " + std::to_string(p.size) +
			", \"erasesize\": 65536, \"kernel\": true}";
	}
	if (extraFileDevice)
		json += ",\n{\"device\": \"/run/fakemtd/dev/mtd9\", \"name\": \"standin\", \"offset\": 0, \"size\": "
			"262144, \"erasesize\": 65536}";
	json += "\n]\n";
	WriteText(fakemtd::kLayout, json);
	WriteText(fakemtd::kFaults, faults + "\n");
	fs::remove(fakemtd::kJournal);
}

// The kernel command line the program reads: a boot-device system keeps its
// boot loader unless the case rewrites it.
void SetCmdline(const Case &c)
{
	WriteText("/run/cmdline", std::string("console=ttyS0,115200 ") + (c.loaderSize ? "" : "skip_uboot_upd ") +
					  "root=/dev/md0 rw\n");
}

// The installed system (build 7400) and, with freshPatch, the case's patch in
// /volume1/upd@te; without, the volume stays as an earlier run left it.
void SetUpAppliance(const Case &c, bool bootDevice, bool freshPatch = true)
{
	for (const char *d : {"/tmp", "/etc.defaults", "/etc", "/var/log", "/run/fakemtd", "/usr/quor/etc"})
		Clean(d);
	WriteText("/etc.defaults/VERSION", "buildnumber=\"7400\"\nbuildphase=\"0\"\nmajorversion=\"6\"\n"
					   "minorversion=\"2\"\nproductversion=\"6.2\"\n");
	WriteText("/etc.defaults/quorinfo.conf", "unique=\"quor_x86_ts-x53\"\n");
	WriteText("/tmp/sfdisk.1", "/dev/sda1 2048 4982783 4980736 83 Linux\n");
	WriteText("/tmp/sfdisk.3", "/dev/sda3 9000000 9999999 1000000 83 Linux\n");
	if (freshPatch) {
		Clean(kVolume);
		Sh(std::string("cp -a ") + vmlane::kGuestCases + "/" + c.name + "/patch " + kPatchDir);
		fs::copy_file("/vm/bin/updater", kProgram, fs::copy_options::overwrite_existing);
		chmod(kProgram, 0755);
	}
	Clean("/proc/sys/kernel");
	if (bootDevice) {
		WriteText("/proc/sys/kernel/quor_dyn_module", "1\n");
		WriteText("/proc/sys/kernel/quor_install_flag", "");
	}
	SetCmdline(c);
}

struct Run {
	int status = -1;		 // exit status, or 128 + signal
	std::vector<std::string> points; // device-changing calls seen, in order
};

std::string FdPath(pid_t pid, long fd)
{
	char buf[256];
	std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
	ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
	return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The backup set's mark, the last thing the backup puts in: a set without it
// is never taken by a later run.
bool BackupSetMarked()
{
	struct stat st;
	return stat((std::string(kPatchDir) + "/b@ckup/complete").c_str(), &st) == 0;
}

// What the watcher does at the chosen point, with the run stopped there
// (pid, the point's text). Returning lets the run go on (killed by default).
using AtPoint = std::function<void(pid_t, const std::string &)>;

// Runs the updater from / as the appliance starts it. Traced, the points are
// counted: every write and erase that reaches a kernel MTD device (as the call
// returns), and two between the backups and the first erase: the first sync
// that returns once the backup set's mark is in place (the mark's own sync),
// and the first erase as it starts. With stopAt > 0 the run stops at that
// point for atPoint.
Run RunUpdater(const std::vector<std::string> &env, bool traced, size_t stopAt = 0, const AtPoint &atPoint = {})
{
	Run run;
	pid_t pid = fork();
	if (pid < 0)
		return run;
	if (pid == 0) {
		setpgid(0, 0);
		if (chdir("/") != 0)
			_exit(126);
		for (const auto &e : env)
			putenv(const_cast<char *>(e.c_str()));
		if (traced) {
			ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
			raise(SIGSTOP);
		}
		execl(kProgram, kProgram, "-x", static_cast<char *>(nullptr));
		_exit(127);
	}
	int status = 0;
	if (traced) {
		waitpid(pid, &status, 0);
		ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
		ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
		bool inside = false, erased = false, backedUp = false;
		while (waitpid(pid, &status, 0) == pid) {
			if (WIFEXITED(status) || WIFSIGNALED(status))
				break;
			int deliver = 0;
			if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
				inside = !inside;
				user_regs_struct regs{};
				ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
				const long nr = static_cast<long>(regs.orig_rax);
				const bool erase = nr == SYS_ioctl && regs.rsi == MEMERASE;
				const bool write = nr == SYS_write || nr == SYS_pwrite64;
				const bool flush = nr == SYS_fsync || nr == SYS_fdatasync || nr == SYS_syncfs ||
						   nr == SYS_sync;
				std::string point;
				if (inside && !erased && erase) {
					if (FdPath(pid, static_cast<long>(regs.rdi)).rfind("/dev/mtd", 0) == 0) {
						erased = true;
						point = "gap: before the first erase";
					}
				} else if (!inside && !erased && !backedUp && flush && BackupSetMarked()) {
					backedUp = true;
					point = "gap: after the backup set is marked";
				} else if (!inside && (erase || write)) {
					std::string path = FdPath(pid, static_cast<long>(regs.rdi));
					if (path.rfind("/dev/mtd", 0) == 0)
						point = std::string(erase ? "erase " : "write ") + path + " " +
							std::to_string(static_cast<long>(regs.rax));
				}
				if (!point.empty()) {
					run.points.push_back(point);
					if (stopAt && run.points.size() == stopAt) {
						if (atPoint)
							atPoint(pid, point);
						kill(pid, SIGKILL);
						ptrace(PTRACE_CONT, pid, nullptr, nullptr);
						continue;
					}
				}
			} else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
				deliver = WSTOPSIG(status);
			}
			ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(deliver)));
		}
	} else {
		waitpid(pid, &status, 0);
	}
	// Helpers the run left behind go with it.
	kill(-pid, SIGKILL);
	run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return run;
}

std::vector<std::string> Environment(bool bootDevice)
{
	std::vector<std::string> env = {
		std::string("LD_PRELOAD=") + kStandIn + (bootDevice ? std::string(" ") + kFaketime : ""),
		std::string("FAKEMTD_LAYOUT=") + fakemtd::kLayout,
		std::string("FAKEMTD_FAULTS=") + fakemtd::kFaults,
		std::string("FAKEMTD_JOURNAL=") + fakemtd::kJournal,
		"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
	};
	if (bootDevice)
		env.push_back("FAKETIME=+0 x50");
	return env;
}

// The progress records in the order written ("A:10").
std::string Records()
{
	std::string out;
	for (const auto &c : fakemtd::Journal()) {
		if (c.op != "progress" || c.progress.empty())
			continue;
		size_t second = c.progress.find(':', 2);
		out += c.progress.substr(0, second) + "\n";
	}
	return out;
}

void SaveRun(const std::string &dir, const Run &run, harness::LogCapture &log)
{
	WriteText(dir + "/status", std::to_string(run.status) + "\n");
	WriteText(dir + "/records", Records());
	std::string lines;
	for (const auto &e : log.Entries())
		lines += std::to_string(e.priority) + "\t" + e.message + "\n";
	WriteText(dir + "/log", lines);
	WriteText(dir + "/journal", ReadText(fakemtd::kJournal));
	WriteText(dir + "/update.log", ReadText("/var/log/quorupdate.log"));
	std::string points;
	for (const auto &p : run.points)
		points += p + "\n";
	WriteText(dir + "/points", points);
}

void FlashCase(const Case &c, const std::string &out)
{
	SetUpAppliance(c, false);
	WriteLayout(c.faults);
	harness::LogCapture log("/dev/log");
	Run run = RunUpdater(Environment(false), false);
	SaveRun(out, run, log);
}

// A fresh file system on the boot partition at /dev/quorboot2, with the old
// boot images. "" or why not.
std::string PrepareBootDisk(const std::string &serial, bool vfat)
{
	std::string disk = DiskBySerial(serial);
	struct stat st;
	if (disk.empty() || stat(disk.c_str(), &st) != 0)
		return "no boot disk";
	fs::remove(kBootDevice);
	mknod(kBootDevice, S_IFBLK | 0600, st.st_rdev);
	Sh(std::string(vfat ? "mkdosfs " : "mke2fs -q ") + kBootDevice + " >/dev/null 2>&1");
	fs::create_directories(kLook);
	if (mount(kBootDevice, kLook, vfat ? "vfat" : "ext2", 0, nullptr) != 0)
		return std::string("mount: ") + strerror(errno);
	WriteText(std::string(kLook) + "/hda1.tgz", "old hda1");
	WriteText(std::string(kLook) + "/indexdb.txz", "old indexdb");
	WriteText(std::string(kLook) + "/checksum.quor", "old\n");
	umount(kLook);
	return "";
}

// Old boot images on the boot partition, the patch's new ones beside them.
void BootCase(size_t index, const Case &c, const std::string &out)
{
	const bool vfat = c.kind == Kind::BootVfat;
	if (std::string why = PrepareBootDisk(vmlane::BootSerial(index), vfat); !why.empty()) {
		WriteText(out + "/error", why + "\n");
		return;
	}

	SetUpAppliance(c, true);
	WriteLayout(c.faults);
	harness::LogCapture log("/dev/log");
	Run run = RunUpdater(Environment(true), false);
	SaveRun(out, run, log);

	if (mount(kBootDevice, kLook, vfat ? "vfat" : "ext2", MS_RDONLY, nullptr) == 0) {
		Sh(std::string("cp -a ") + kLook + " " + out + "/boot");
		umount(kLook);
	}
	WriteText(out + "/backup.indexdb", ReadText("/volume1/quorb@ckup/indexdb.txz"));
	if (fs::exists("/volume1/quorb@ckup/RedBoot.msys"))
		WriteText(out + "/backup.loader", "");
}

bool SameAs(const std::string &device, const std::string &expected)
{
	return ReadDevice(device) == expected;
}

// What the flash holds: the new images, the old ones, or neither.
std::string FlashOutcome(const std::vector<std::string> &oldImages, const std::vector<std::string> &newImages)
{
	bool isNew = true, isOld = true;
	for (size_t i = 0; i < oldImages.size(); ++i) {
		std::string now = ReadDevice(flashtest::kParts[i].device);
		isNew = isNew && now == newImages[i];
		isOld = isOld && now == oldImages[i];
	}
	return isNew ? "new" : isOld ? "old" : "neither";
}

void PutFlash(const std::vector<std::string> &images)
{
	for (size_t i = 0; i < images.size(); ++i)
		if (!SameAs(flashtest::kParts[i].device, images[i]))
			WriteDevice(flashtest::kParts[i].device, images[i]);
}

// Everything a run may change outside the flash, so that two runs can start
// from what one killed run left.
constexpr const char *kSnapshot = "/run/snapshot.tar";
const char *const kRunDirs[] = {"tmp", "etc", "etc.defaults", "var/log", "volume1", "usr/quor/etc", "proc/sys/kernel"};

void SaveState()
{
	std::string dirs;
	for (const char *d : kRunDirs)
		dirs += std::string(" ") + d;
	Sh(std::string("tar -cf ") + kSnapshot + " -C /" + dirs);
}

void RestoreState()
{
	for (const char *d : kRunDirs)
		Clean(std::string("/") + d);
	Sh(std::string("tar -xf ") + kSnapshot + " -C /");
}

// Kill after each point in turn. Then the backups the killed run left, a run
// again forced to fail after its first write (its roll-back must bring back
// the old images), and, from the same state, a run again that must complete.
void KillSweep(const Case &c, const std::string &out)
{
	const std::vector<std::string> oldImages = vmlane::OldFlash(), newImages = vmlane::InstalledFlash(c);

	// The first run counts the points.
	SetUpAppliance(c, false);
	WriteLayout(c.faults);
	Run counting;
	{
		harness::LogCapture log("/dev/log");
		counting = RunUpdater(Environment(false), true);
		SaveRun(out, counting, log);
	}
	std::string table;
	for (size_t point = 1; point <= counting.points.size(); ++point) {
		PutFlash(oldImages);
		SetUpAppliance(c, false);
		WriteLayout(c.faults);
		Run killed = RunUpdater(Environment(false), true, point);
		// What a roll-back would write back: the backups of the partitions the run rewrites.
		bool backupsOld = true;
		for (size_t i : {1u, 2u}) {
			std::string saved = std::string(kPatchDir) + "/b@ckup/mtd_" + flashtest::kParts[i].name;
			backupsOld = backupsOld && ReadText(saved) == oldImages[i];
		}
		const bool marked = BackupSetMarked();
		std::string dir = ReadDevice("/dev/mtd5");
		const bool dirReadable = !dir.empty() && static_cast<unsigned char>(dir[0]) != 0xFF;
		std::vector<std::string> left;
		for (const auto &p : flashtest::kParts)
			left.push_back(ReadDevice(p.device));
		SaveState();

		WriteLayout(vmlane::kFlashRollBackFault);
		Run rollBack = RunUpdater(Environment(false), false);
		const std::string rolledBack = FlashOutcome(oldImages, newImages);

		PutFlash(left);
		RestoreState();
		WriteLayout(c.faults);
		Run again = RunUpdater(Environment(false), false);
		const std::string rerun = FlashOutcome(oldImages, newImages);
		table += std::to_string(point) + "\t" + counting.points[point - 1] + "\t" +
			 std::to_string(killed.status) + "\t" + (backupsOld ? "backups-old" : "backups-differ") +
			 "\t" + (dirReadable ? "directory-ok" : "directory-blank") + "\t" +
			 std::to_string(rollBack.status) + "\t" + rolledBack + "\t" + std::to_string(again.status) +
			 "\t" + rerun + "\t" + (marked ? "set-marked" : "set-unmarked") + "\n";
		Say("kill point " + std::to_string(point) + "/" + std::to_string(counting.points.size()));
	}
	WriteText(out + "/sweep", table);
}

void Conformance(const std::string &out)
{
	Clean("/run/fakemtd");
	WriteLayout("", true);
	fs::create_directories("/run/fakemtd/dev");
	WriteText("/run/fakemtd/dev/mtd9", std::string(262144, '\xff'));
	std::string env;
	for (const auto &e : Environment(false))
		env += "'" + e + "' ";
	int rc = Sh("env " + env + "/vm/bin/fakemtd_conformance /dev/mtd0 /run/fakemtd/dev/mtd9 > " + out +
		    "/table 2>&1");
	WriteText(out + "/status", std::to_string(rc) + "\n");
}

const Case &Named(const std::string &name)
{
	for (const auto &c : vmlane::kCases)
		if (name == c.name)
			return c;
	abort();
}

// A line for the host on the serial console (the guest's own output goes to
// the results disk).
void Console(const std::string &line)
{
	int fd = open("/dev/ttyS0", O_WRONLY | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return;
	std::string text = "\n" + line + "\n";
	if (write(fd, text.data(), text.size()) < 0)
		Say("console: " + std::string(strerror(errno)));
	tcdrain(fd);
	close(fd);
}

std::vector<std::string> Disks(const std::vector<std::string> &serials)
{
	std::vector<std::string> disks;
	for (const auto &s : serials)
		disks.push_back(DiskBySerial(s));
	return disks;
}

// One run of the case on the set of disks "<set>...", stopped at the point for
// the host to cut the power. The volume with the patch directory is ext4 on
// its own disk; after the setup only what the program flushes reaches it (no
// periodic write-back or journal commit). The flash holds what the driver was
// told once the call returned, as a NOR chip does: at the point block2mtd's
// cache goes to its disks.
void CutRun(const std::string &order)
{
	const size_t a = order.find(':'), b = order.find(':', a + 1);
	const Case &c = Named(order.substr(0, a));
	const size_t point = std::stoul(order.substr(a + 1, b - a - 1));
	const std::string set = order.substr(b + 1);
	const bool bootDevice = c.loaderSize != 0;
	const std::vector<std::string> serials = SetSerials(set);
	const std::string volume = DiskBySerial(vmlane::SetVolumeSerial(set));
	if (!LoadFlash(serials) || volume.empty() || mount(volume.c_str(), kVolume, "ext4", 0, "commit=3600") != 0) {
		Console(std::string("vm-cut-fail no disks for set ") + set + ": " + strerror(errno));
		return;
	}
	if (bootDevice)
		if (std::string why = PrepareBootDisk(vmlane::SetBootSerial(set), false); !why.empty()) {
			Console("vm-cut-fail " + why);
			return;
		}
	SetUpAppliance(c, bootDevice);
	WriteLayout(c.faults);
	sync();
	WriteText("/proc/sys/vm/dirty_writeback_centisecs", "0\n");
	WriteText("/proc/sys/vm/dirty_expire_centisecs", "360000\n");
	const std::vector<std::string> flash = Disks(serials);
	AtPoint cut = [&](pid_t, const std::string &text) {
		for (const auto &disk : flash) {
			int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
			if (fd >= 0) {
				fsync(fd);
				close(fd);
			}
		}
		Console(std::string(vmlane::kCutNow) + " " + std::to_string(point) + " " + text);
		for (;;)
			pause();
	};
	Run run = RunUpdater(Environment(bootDevice), true, point, cut);
	Console(std::string(vmlane::kCutPastEnd) + " " + std::to_string(point) + " " + std::to_string(run.points.size()));
}

// Every set of disks the cuts left, booted again: the same patch run again as
// the disks were left, then, from the same disks, a run forced to fail so that
// its roll-back (or the rewrite's put-back) runs. Per set one line: set,
// directory state and the flash backup set's mark as found, then status and
// outcome of each run.
void Recover(const std::string &out)
{
	std::vector<std::string> sets;
	for (const auto &e : fs::directory_iterator("/sys/block")) {
		std::string s = ReadText(e.path().string() + "/serial");
		while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
			s.pop_back();
		if (s.size() > 1 && s.back() == 'v' && (s[0] == 'f' || s[0] == 'l'))
			sets.push_back(s.substr(0, s.size() - 1));
	}
	std::sort(sets.begin(), sets.end());
	std::string table;
	for (const auto &set : sets) {
		const Case &c = Named(set[0] == 'l' ? vmlane::kCutLoaderCase : vmlane::kCutFlashCase);
		const bool bootDevice = c.loaderSize != 0;
		const std::vector<std::string> oldImages = vmlane::OldFlash(), newImages = vmlane::InstalledFlash(c);
		std::vector<std::string> serials = SetSerials(set);
		serials.push_back(vmlane::SetVolumeSerial(set));
		if (bootDevice)
			serials.push_back(vmlane::SetBootSerial(set));
		const std::vector<std::string> disks = Disks(serials);
		std::vector<std::string> left;
		for (const auto &d : disks)
			left.push_back(ReadText(d));
		const bool dirBlank = left[5].empty() || static_cast<unsigned char>(left[5][0]) == 0xFF;
		std::string row, mark = "-";
		for (const bool rollBack : {false, true}) {
			if (rollBack)
				for (size_t i = 0; i < disks.size(); ++i) {
					if (ReadText(disks[i]) == left[i])
						continue;
					int fd = open(disks[i].c_str(), O_WRONLY | O_CLOEXEC);
					bool ok = fd >= 0 && pwrite(fd, left[i].data(), left[i].size(), 0) ==
								     static_cast<ssize_t>(left[i].size());
					ok = ok && fsync(fd) == 0;
					if (fd >= 0)
						close(fd);
					if (!ok)
						Say("cannot put back " + disks[i]);
				}
			const std::string dir = out + "/" + set + (rollBack ? "/rollback" : "/rerun");
			fs::create_directories(dir);
			if (!LoadFlash(SetSerials(set)) || mount(disks[6].c_str(), kVolume, "ext4", 0, nullptr) != 0) {
				row += "\t-\tno-boot";
				UnloadFlash();
				continue;
			}
			if (bootDevice) {
				struct stat st;
				fs::remove(kBootDevice);
				if (stat(disks[7].c_str(), &st) == 0)
					mknod(kBootDevice, S_IFBLK | 0600, st.st_rdev);
			}
			if (!rollBack && !bootDevice)
				mark = BackupSetMarked() ? "set-marked" : "set-unmarked";
			SetUpAppliance(c, bootDevice, false);
			WriteLayout(!rollBack ? "" : bootDevice ? Named("BootLoaderPutBack").faults : vmlane::kFlashRollBackFault);
			Run run;
			{
				harness::LogCapture log("/dev/log");
				run = RunUpdater(Environment(bootDevice), false);
				SaveRun(dir, run, log);
			}
			row += "\t" + std::to_string(run.status) + "\t" + FlashOutcome(oldImages, newImages);
			sync();
			UnloadFlash();
			umount(kVolume);
			Say("recovered set " + set + (rollBack ? " (roll-back)" : ""));
		}
		table += set + "\t" + (dirBlank ? "directory-blank" : "directory-ok") + "\t" + mark + row + "\n";
	}
	WriteText(out + "/table", table);
}

void OneTimeSetUp(bool volumeDisk)
{
	for (const char *d : {"/etc.defaults", "/etc", "/var/log", "/run/fakemtd", "/initrd", kVolume, "/usr/quor/etc",
			      "/usr/quor/sbin"})
		fs::create_directories(d);
	if (!volumeDisk)
		mount("tmpfs", kVolume, "tmpfs", 0, "size=64m");
	mount("tmpfs", "/proc/sys/kernel", "tmpfs", 0, "size=1m");
	// The stand-in tools at the paths the program calls.
	fs::remove("/bin/mount");
	WriteText("/bin/mount", kFakeMount, 0755);
	fs::create_directories("/sbin");
	fs::remove("/sbin/sfdisk");
	WriteText("/sbin/sfdisk", kFakeSfdisk, 0755);
	WriteText("/usr/quor/sbin/quor_system_dump", "#!/bin/sh\nexit 0\n", 0755);
	// The kernel command line as the program reads it: SetCmdline fills it.
	WriteText("/run/cmdline", "console=ttyS0,115200 skip_uboot_upd root=/dev/md0 rw\n");
	mount("/run/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr);
}

} // namespace

// Arguments (from the kernel command line): vmcase=NAME runs one case only;
// vmcut=CASE:POINT:SET stops a run at POINT for the host to cut the power;
// vmrecover=1 runs the patch again on every set the cuts left.
int main(int argc, char **argv)
{
	std::string only, cut;
	bool recover = false;
	for (int i = 1; i < argc; ++i) {
		std::string arg = argv[i];
		if (arg.rfind("vmcase=", 0) == 0)
			only = arg.substr(7);
		else if (arg.rfind("vmcut=", 0) == 0)
			cut = arg.substr(6);
		else if (arg == "vmrecover=1")
			recover = true;
	}
	OneTimeSetUp(!cut.empty() || recover);
	if (!cut.empty()) {
		CutRun(cut);
		return 0;
	}
	if (recover) {
		const std::string out = std::string(vmlane::kGuestResults) + "/recover";
		fs::create_directories(out);
		Recover(out);
		sync();
		return 0;
	}
	for (size_t i = 0; i < vmlane::kCaseCount; ++i) {
		const Case &c = vmlane::kCases[i];
		if (!only.empty() && only != c.name)
			continue;
		std::string out = std::string(vmlane::kGuestResults) + "/" + c.name;
		fs::create_directories(out);
		Say(std::string("case ") + c.name);
		if (!LoadFlash(CaseSerials(i))) {
			WriteText(out + "/error", "block2mtd did not take the disks\n");
			continue;
		}
		switch (c.kind) {
		case Kind::Flash:
			FlashCase(c, out);
			break;
		case Kind::BootExt2:
		case Kind::BootVfat:
			BootCase(i, c, out);
			break;
		case Kind::KillSweep:
			KillSweep(c, out);
			break;
		case Kind::Conformance:
			Conformance(out);
			break;
		}
		// Unloading writes back what block2mtd still holds.
		sync();
		if (!UnloadFlash())
			WriteText(out + "/error", "block2mtd stayed busy\n");
		WriteText(out + "/done", "");
	}
	sync();
	return 0;
}
