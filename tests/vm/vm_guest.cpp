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
#include <unistd.h>
#include <vector>

#include "fakemtd_client.h"
#include "files.h"
#include "flash_layout.h"
#include "log_capture.h"
#include "vm_cases.h"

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

// block2mtd over the case's six disks: /dev/mtd0 ... /dev/mtd5 with the names
// the flash table expects.
bool LoadFlash(size_t index)
{
	if (!UnloadFlash())
		return false;
	std::string params;
	for (size_t i = 0; i < std::size(flashtest::kParts); ++i) {
		std::string disk = DiskBySerial(vmlane::FlashSerial(index, i));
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

// The installed system (build 7400) and the case's patch in /volume1/upd@te.
void SetUpAppliance(const Case &c, bool bootDevice)
{
	for (const char *d : {"/tmp", "/etc.defaults", "/etc", "/var/log", "/run/fakemtd", kVolume, "/usr/quor/etc"})
		Clean(d);
	WriteText("/etc.defaults/VERSION", "buildnumber=\"7400\"\nbuildphase=\"0\"\nmajorversion=\"6\"\n"
					   "minorversion=\"2\"\nproductversion=\"6.2\"\n");
	WriteText("/etc.defaults/quorinfo.conf", "unique=\"quor_x86_ts-x53\"\n");
	WriteText("/tmp/sfdisk.1", "/dev/sda1 2048 4982783 4980736 83 Linux\n");
	WriteText("/tmp/sfdisk.3", "/dev/sda3 9000000 9999999 1000000 83 Linux\n");
	Sh(std::string("cp -a ") + vmlane::kGuestCases + "/" + c.name + "/patch " + kPatchDir);
	fs::copy_file("/vm/bin/updater", kProgram, fs::copy_options::overwrite_existing);
	chmod(kProgram, 0755);
	Clean("/proc/sys/kernel");
	if (bootDevice) {
		WriteText("/proc/sys/kernel/quor_dyn_module", "1\n");
		WriteText("/proc/sys/kernel/quor_install_flag", "");
	}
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

// Runs the updater from / as the appliance starts it. Traced, every write and
// erase that reaches a kernel MTD device is counted; with killAt > 0 the
// process gets SIGKILL as that call returns.
Run RunUpdater(const std::vector<std::string> &env, bool traced, size_t killAt = 0)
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
		bool inside = false;
		while (waitpid(pid, &status, 0) == pid) {
			if (WIFEXITED(status) || WIFSIGNALED(status))
				break;
			int deliver = 0;
			if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
				inside = !inside;
				user_regs_struct regs{};
				ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
				const long nr = static_cast<long>(regs.orig_rax);
				const bool change = nr == SYS_write || nr == SYS_pwrite64 ||
						    (nr == SYS_ioctl && regs.rsi == MEMERASE);
				if (!inside && change) {
					std::string path = FdPath(pid, static_cast<long>(regs.rdi));
					if (path.rfind("/dev/mtd", 0) == 0) {
						run.points.push_back(std::string(nr == SYS_ioctl ? "erase " : "write ") +
								     path + " " +
								     std::to_string(static_cast<long>(regs.rax)));
						if (killAt && run.points.size() == killAt) {
							kill(pid, SIGKILL);
							ptrace(PTRACE_CONT, pid, nullptr, nullptr);
							continue;
						}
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

// Old boot images on the boot partition, the patch's new ones beside them.
void BootCase(size_t index, const Case &c, const std::string &out)
{
	const bool vfat = c.kind == Kind::BootVfat;
	std::string disk = DiskBySerial(vmlane::BootSerial(index));
	struct stat st;
	if (disk.empty() || stat(disk.c_str(), &st) != 0) {
		WriteText(out + "/error", "no boot disk\n");
		return;
	}
	fs::remove(kBootDevice);
	mknod(kBootDevice, S_IFBLK | 0600, st.st_rdev);
	Sh(std::string(vfat ? "mkdosfs " : "mke2fs -q ") + kBootDevice + " >/dev/null 2>&1");
	fs::create_directories(kLook);
	if (mount(kBootDevice, kLook, vfat ? "vfat" : "ext2", 0, nullptr) != 0) {
		WriteText(out + "/error", std::string("mount: ") + strerror(errno) + "\n");
		return;
	}
	WriteText(std::string(kLook) + "/hda1.tgz", "old hda1");
	WriteText(std::string(kLook) + "/indexdb.txz", "old indexdb");
	WriteText(std::string(kLook) + "/checksum.quor", "old\n");
	umount(kLook);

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
}

bool SameAs(const std::string &device, const std::string &expected)
{
	return ReadDevice(device) == expected;
}

// Kill after each device write in turn; then the backups the killed run left,
// and a second run on what it left.
void KillSweep(const Case &c, const std::string &out)
{
	const std::string in = std::string(vmlane::kGuestCases) + "/" + c.name;
	std::vector<std::string> oldImages, newImages;
	for (size_t i = 0; i < std::size(flashtest::kParts); ++i) {
		oldImages.push_back(ReadText(in + "/old/" + std::to_string(i)));
		newImages.push_back(ReadText(in + "/new/" + std::to_string(i)));
	}
	auto reset = [&] {
		for (size_t i = 0; i < oldImages.size(); ++i)
			if (!SameAs(flashtest::kParts[i].device, oldImages[i]))
				WriteDevice(flashtest::kParts[i].device, oldImages[i]);
	};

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
		reset();
		SetUpAppliance(c, false);
		WriteLayout(c.faults);
		Run killed = RunUpdater(Environment(false), true, point);
		// What a roll-back would write back: the backups of the partitions the run rewrites.
		bool backupsOld = true;
		for (size_t i : {1u, 2u}) {
			std::string saved = std::string(kPatchDir) + "/b@ckup/mtd_" + flashtest::kParts[i].name;
			backupsOld = backupsOld && ReadText(saved) == oldImages[i];
		}
		std::string dir = ReadDevice("/dev/mtd5");
		const bool dirReadable = !dir.empty() && static_cast<unsigned char>(dir[0]) != 0xFF;
		WriteText("/run/fakemtd/journal", "");
		Run again = RunUpdater(Environment(false), false);
		bool exact = true;
		for (size_t i = 0; i < newImages.size(); ++i)
			exact = exact && SameAs(flashtest::kParts[i].device, newImages[i]);
		table += std::to_string(point) + "\t" + counting.points[point - 1] + "\t" +
			 std::to_string(killed.status) + "\t" + (backupsOld ? "backups-old" : "backups-differ") +
			 "\t" + (dirReadable ? "directory-ok" : "directory-blank") + "\t" +
			 std::to_string(again.status) + "\t" + (exact ? "new-exact" : "new-differs") + "\n";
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

void OneTimeSetUp()
{
	for (const char *d : {"/etc.defaults", "/etc", "/var/log", "/run/fakemtd", "/initrd", kVolume, "/usr/quor/etc",
			      "/usr/quor/sbin"})
		fs::create_directories(d);
	mount("tmpfs", kVolume, "tmpfs", 0, "size=64m");
	mount("tmpfs", "/proc/sys/kernel", "tmpfs", 0, "size=1m");
	// The stand-in tools at the paths the program calls.
	fs::remove("/bin/mount");
	WriteText("/bin/mount", kFakeMount, 0755);
	fs::create_directories("/sbin");
	fs::remove("/sbin/sfdisk");
	WriteText("/sbin/sfdisk", kFakeSfdisk, 0755);
	WriteText("/usr/quor/sbin/quor_system_dump", "#!/bin/sh\nexit 0\n", 0755);
	// The kernel command line of a boot-device system that keeps its boot loader.
	WriteText("/run/cmdline", "console=ttyS0,115200 skip_uboot_upd root=/dev/md0 rw\n");
	mount("/run/cmdline", "/proc/cmdline", nullptr, MS_BIND, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
	OneTimeSetUp();
	for (size_t i = 0; i < vmlane::kCaseCount; ++i) {
		const Case &c = vmlane::kCases[i];
		if (argc > 1 && strcmp(argv[1], c.name) != 0)
			continue;
		std::string out = std::string(vmlane::kGuestResults) + "/" + c.name;
		fs::create_directories(out);
		Say(std::string("case ") + c.name);
		if (!LoadFlash(i)) {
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
