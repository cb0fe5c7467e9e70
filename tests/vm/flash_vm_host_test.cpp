// The flash and boot paths on the kernel's own drivers: Debian's kernel in
// qemu, each flash partition a virtio disk that block2mtd turns into a named
// MTD device, the boot partition a virtio disk with ext2 or vfat. All cases
// run in one boot (tests/vm/vm_guest.cpp); here the disks and patches are made
// beforehand and every disk image is compared byte for byte after power-off.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "files.h"
#include "flash_layout.h"
#include "vm_cases.h"
#include "vm_images.h"

namespace fs = std::filesystem;
using harness::ReadText;
using harness::SplitLines;
using harness::WriteText;
using vmlane::Case;
using vmlane::Kind;
using vmlane::InstalledFlash;
using vmlane::LoaderImage;
using vmlane::NewFlash;
using vmlane::OldFlash;

namespace {

constexpr const char *kQemu = "/usr/bin/qemu-system-x86_64";
constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char *kCongratulations =
	"Congratulations!! The update has been completed!! Do configupdate when next bootup.";
constexpr const char *kMkfsExt4 = "/usr/sbin/mkfs.ext4";
constexpr int kVmTimeoutSeconds = 1200;
// One PCI slot per set in the recovery boot (slots 4 to 31), one of them the
// boot loader's: at most 27 points of the flash run.
constexpr size_t kMaxCutPoints = 27;
// The boot-loader rewrite's point of the cut: its erase has returned.
constexpr size_t kLoaderCutPoint = 2;

const std::map<std::string, std::string> kPatchVersion = {
	{"majorversion", "6"},	   {"minorversion", "3"},	  {"buildphase", "0"},
	{"productversion", "6.3"}, {"buildnumber", "8100"},	  {"unique", "quor_x86_ts-x53"},
	{"extractsize", "10240"},  {"packageextractsize", "1024"}, {"indexdbextractsize", "0"},
	{"quorhdpackimgextractsize", "0"},
};

std::string BootImage(const std::string &name)
{
	return "new " + name + std::string(3000, 'n');
}

int Shell(const std::string &command)
{
	int rc = system(command.c_str());
	return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Quote(const std::string &s)
{
	std::string q = "'";
	for (char ch : s)
		q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
	return q + "'";
}

// The kernel the lane boots: the newest Debian kernel image installed.
bool FindKernel(std::string *image, std::string *release)
{
	std::error_code ec;
	for (const auto &e : fs::directory_iterator("/boot", ec)) {
		std::string name = e.path().filename().string();
		if (name.rfind("vmlinuz-", 0) != 0)
			continue;
		std::string r = name.substr(8);
		if (!fs::exists("/lib/modules/" + r + "/kernel/drivers/mtd/devices/block2mtd.ko"))
			continue;
		if (release->empty() || r > *release) {
			*release = r;
			*image = e.path().string();
		}
	}
	return !release->empty();
}

// One power cut: the set of disks it left and where it came.
struct Cut {
	std::string set;
	bool cut = false;     // the power went off at the point
	bool pastEnd = false; // the run ended before it
	std::string point;    // the point as the guest named it
	std::string error;
};

std::string &VmLaneWork()
{
	static std::string work;
	return work;
}

class VmLane : public testing::Test {
protected:
	static inline std::string &work = VmLaneWork(); // host scratch directory
	static inline std::string skip;	 // why the lane cannot run here
	static inline std::string failed; // why the VM run failed
	static inline double seconds = 0, caseSeconds = 0, recoverSeconds = 0;
	static inline std::string kernel;	       // the kernel image booted
	static inline std::map<size_t, Cut> cuts; // the flash run's cuts by point
	static inline Cut loaderCut;	       // the boot-loader rewrite's cut
	static inline bool sweptAll = false;	       // the cuts reached the end of the run
	static inline std::string cutFailed;	       // why a recovery boot failed
	static inline std::mutex recoverMutex;

	static std::string Disk(const std::string &serial) { return work + "/disks/" + serial + ".img"; }
	static std::string Result(const Case &c, const std::string &file)
	{
		return work + "/results/" + c.name + "/" + file;
	}

	static void MakePatch(const Case &c, const std::string &dir, const std::vector<std::string> &oldFlash)
	{
		std::string text;
		for (const auto &[k, v] : kPatchVersion)
			text += k + "=\"" + v + "\"\n";
		WriteText(dir + "/VERSION", text);
		WriteText(dir + "/RedBoot.msys", c.loaderSize ? LoaderImage(c)
							      : oldFlash[0].substr(0, flashtest::kParts[0].datalen));
		if (c.zImageSize)
			WriteText(dir + "/zImage", harness::PseudoBytes(c.zImageSize, 11));
		if (c.rdSize)
			WriteText(dir + "/rd.bin", harness::PseudoBytes(c.rdSize, 12));
		WriteText(dir + "/packages/base.qpkg", "package");
		std::string src = work + "/src";
		WriteText(src + "/etc/text", harness::PseudoText(30 * 1024, 7));
		Shell("tar -cf " + Quote(work + "/expected.tar") + " -C " + Quote(src) + " . && xz -c " +
		    Quote(work + "/expected.tar") + " > " + Quote(dir + "/hda1.tgz"));
		if (c.kind == Kind::BootExt2 || c.kind == Kind::BootVfat) {
			for (const char *name : {"indexdb.txz", "quorhdpack_img.txz"})
				WriteText(dir + "/" + name, BootImage(name));
			std::string manifest;
			for (const char *name : {"quorhdpack_img.txz", "indexdb.txz", "hda1.tgz"})
				manifest += boottest::ManifestLine(dir, name, TEST_TOOLS_DIR "/cksum") + "\n";
			WriteText(dir + "/checksum.quor", manifest);
		}
	}

	static void WriteDisk(const std::string &path, const std::string &bytes)
	{
		WriteText(path, bytes);
	}

	// A virtio disk at a PCI slot and function.
	static std::string DriveArgs(const std::string &file, const std::string &serial, size_t slot, size_t function)
	{
		char addr[32];
		snprintf(addr, sizeof(addr), "0x%zx.%zu", slot, function);
		return " -drive " + Quote("file=" + file + ",format=raw,if=none,cache=unsafe,id=d" + serial) +
		       // Modern virtio only: a legacy device's I/O ports run out before the recovery boot's disks do.
		       " -device " + Quote("virtio-blk-pci,disable-legacy=on,drive=d" + serial + ",serial=" + serial + ",addr=" + addr +
					   (function == 0 ? ",multifunction=on" : ""));
	}

	// The case boot's initramfs holds every case; the cut and recovery boots'
	// only the cut cases, so that each of those boots unpacks less.
	static std::string QemuCommand(const std::string &append, const std::string &console, const std::string &disks,
				       bool cutBoot = true)
	{
		return std::string(kQemu) + " -nodefaults -display none -no-reboot -m 768 -smp 1 -kernel " +
		       Quote(kernel) + " -initrd " + Quote(work + (cutBoot ? "/initrd-cut.cpio" : "/initrd.cpio")) +
		       " -append " +
		       Quote("console=ttyS0 quiet panic=-1 " + append) + " -serial " + console + disks;
	}

	// A set of disks for a cut: the installed flash, an empty ext4 volume and,
	// for the boot loader's case, a boot partition; at one PCI slot.
	static std::string SetDisks(const std::string &set, bool bootDevice, size_t slot)
	{
		const std::vector<std::string> oldFlash = OldFlash();
		std::string args;
		for (size_t p = 0; p < oldFlash.size(); ++p) {
			std::string serial = vmlane::SetFlashSerial(set, p);
			if (!fs::exists(Disk(serial)))
				WriteDisk(Disk(serial), oldFlash[p]);
			args += DriveArgs(Disk(serial), serial, slot, p);
		}
		std::string volume = vmlane::SetVolumeSerial(set);
		if (!fs::exists(Disk(volume)))
			Shell("cp --sparse=always " + Quote(work + "/volume.img") + " " + Quote(Disk(volume)));
		args += DriveArgs(Disk(volume), volume, slot, 6);
		if (bootDevice) {
			std::string boot = vmlane::SetBootSerial(set);
			if (!fs::exists(Disk(boot)))
				Shell("truncate -s " + std::to_string(vmlane::kBootDiskBytes) + " " + Quote(Disk(boot)));
			args += DriveArgs(Disk(boot), boot, slot, 7);
		}
		return args;
	}

	// One boot that runs the case to the point; the guest says so on its
	// console and waits, and qemu is killed there, with whatever the guest had
	// not flushed.
	static Cut CutBoot(const char *caseName, size_t point, const std::string &set, bool bootDevice)
	{
		Cut cut;
		cut.set = set;
		std::string command = "exec " + QemuCommand("vmcut=" + std::string(caseName) + ":" + std::to_string(point) +
								  ":" + set,
							  "stdio", SetDisks(set, bootDevice, 4));
		int out[2];
		if (pipe2(out, O_CLOEXEC) != 0) {
			cut.error = "pipe";
			return cut;
		}
		pid_t pid = fork();
		if (pid == 0) {
			setpgid(0, 0);
			int null = open("/dev/null", O_RDONLY);
			dup2(null, 0);
			dup2(out[1], 1);
			dup2(out[1], 2);
			execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
			_exit(127);
		}
		close(out[1]);
		std::string console;
		for (;;) {
			pollfd pfd{out[0], POLLIN, 0};
			if (poll(&pfd, 1, kVmTimeoutSeconds * 1000) <= 0) {
				cut.error = "no word from the guest";
				kill(-pid, SIGKILL);
				break;
			}
			char buf[4096];
			ssize_t n = read(out[0], buf, sizeof(buf));
			if (n <= 0)
				break;
			console.append(buf, static_cast<size_t>(n));
			size_t at = console.find(vmlane::kCutNow);
			if (!cut.cut && at != std::string::npos && console.find('\n', at) != std::string::npos) {
				kill(-pid, SIGKILL);
				cut.cut = true;
				std::string line = console.substr(at, console.find('\n', at) - at);
				while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
					line.pop_back();
				size_t word = line.find(' ', strlen(vmlane::kCutNow) + 1);
				cut.point = word == std::string::npos ? "" : line.substr(word + 1);
			}
		}
		close(out[0]);
		int status = 0;
		waitpid(pid, &status, 0);
		WriteText(work + "/console-" + set + ".log", console);
		cut.pastEnd = console.find(vmlane::kCutPastEnd) != std::string::npos;
		if (!cut.cut && !cut.pastEnd && cut.error.empty())
			cut.error = "the guest neither stopped nor ended (console: " + work + "/console-" + set + ".log)";
		return cut;
	}

	// The boot with every case, as before the cuts.
	static void CaseBoot(const std::string &caseArgs)
	{
		std::string append = "skip_uboot_upd";
		// By hand, one case at a time: VMLANE_CASE=<name>.
		if (const char *only = getenv("VMLANE_CASE"); only && *only)
			append += std::string(" vmcase=") + only;
		int rc = Shell("timeout " + std::to_string(kVmTimeoutSeconds) + " " +
			       QemuCommand(append, "file:" + Quote(work + "/console.log"), caseArgs, false) + " < /dev/null > " +
			       Quote(work + "/qemu.out") + " 2>&1");
		fs::create_directories(work + "/results");
		if (rc != 0)
			failed = "qemu exited " + std::to_string(rc) + ": " + ReadText(work + "/qemu.out");
		else if (Shell("tar -xf " + Quote(Disk(vmlane::kResultsSerial)) + " -C " + Quote(work + "/results")) != 0)
			failed = "the VM left no results (console: " + work + "/console.log)";
	}

	// The cuts (the flash run at each point, the boot-loader rewrite at one),
	// two boots at a time beside the case boot, then one boot for every set.
	static void CutSweep(const std::string &caseArgs)
	{
		std::mutex mutex;
		bool caseBootTaken = false, loaderTaken = false;
		size_t next = 1, end = kMaxCutPoints + 1;
		auto worker = [&] {
			for (;;) {
				std::unique_lock<std::mutex> lock(mutex);
				if (!caseBootTaken) {
					caseBootTaken = true;
					lock.unlock();
					auto start = std::chrono::steady_clock::now();
					CaseBoot(caseArgs);
					caseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
							      .count();
					// The kill sweep's counting run has the same points: no cut boot past them.
					const size_t counted =
						SplitLines(ReadText(Result(Named(vmlane::kCutFlashCase), "points"))).size();
					lock.lock();
					if (counted)
						end = std::min(end, counted + 1);
					continue;
				}
				if (!loaderTaken) {
					loaderTaken = true;
					lock.unlock();
					Cut c = CutBoot(vmlane::kCutLoaderCase, kLoaderCutPoint, "l" + std::to_string(kLoaderCutPoint),
							true);
					lock.lock();
					loaderCut = c;
					continue;
				}
				if (next >= end)
					return;
				const size_t k = next++;
				lock.unlock();
				char set[32];
				snprintf(set, sizeof(set), "f%02zu", k);
				Cut c = CutBoot(vmlane::kCutFlashCase, k, set, false);
				lock.lock();
				if (!c.cut)
					end = std::min(end, k);
				cuts[k] = c;
			}
		};
		if (getenv("VMLANE_CASE") && *getenv("VMLANE_CASE")) {
			CaseBoot(caseArgs);
			return;
		}
		std::thread second(worker);
		worker();
		second.join();
		sweptAll = end <= kMaxCutPoints;

		// Two recovery boots side by side, each with every other set.
		std::vector<std::string> sets[2];
		size_t n = 0;
		if (loaderCut.cut)
			sets[n++ % 2].push_back(loaderCut.set);
		for (const auto &[k, c] : cuts)
			if (c.cut)
				sets[n++ % 2].push_back(c.set);
		auto start = std::chrono::steady_clock::now();
		std::thread other([&] { RecoveryBoot(1, sets[1]); });
		RecoveryBoot(0, sets[0]);
		other.join();
		recoverSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}

	// A boot from the disks the cuts left; its table goes to recover/<boot>/.
	static void RecoveryBoot(int boot, const std::vector<std::string> &sets)
	{
		std::string args;
		size_t slot = 4;
		for (const auto &set : sets)
			args += SetDisks(set, set[0] == 'l', slot++);
		const std::string tag = std::to_string(boot);
		const std::string results = work + "/disks/recover-results" + tag + ".img";
		Shell("truncate -s " + std::to_string(vmlane::kResultsBytes) + " " + Quote(results));
		args += " -drive " + Quote("file=" + results + ",format=raw,if=none,id=dres");
		args += " -device " + Quote(std::string("virtio-blk-pci,drive=dres,serial=") + vmlane::kResultsSerial +
					    ",addr=0x3");
		int rc = Shell("timeout " + std::to_string(kVmTimeoutSeconds) + " " +
			       QemuCommand("vmrecover=1", "file:" + Quote(work + "/console-recover" + tag + ".log"), args) +
			       " < /dev/null > " + Quote(work + "/qemu-recover" + tag + ".out") + " 2>&1");
		const std::string dir = work + "/recover" + tag;
		fs::create_directories(dir);
		if (rc != 0 || Shell("tar -xf " + Quote(results) + " -C " + Quote(dir)) != 0) {
			std::lock_guard<std::mutex> lock(recoverMutex);
			cutFailed += "recovery boot " + tag + " failed (" + std::to_string(rc) + ", console: " + work +
				     "/console-recover" + tag + ".log) ";
		}
	}

	// The boots, at the first test.
	static void Boot()
	{
		static bool booted = false;
		if (booted)
			return;
		booted = true;
		std::string release;
		if (access(kQemu, X_OK) != 0)
			skip = "no qemu-system-x86_64 (package qemu-system-x86)";
		else if (!FindKernel(&kernel, &release))
			skip = "no Debian kernel with block2mtd in /boot (package linux-image-amd64)";
		else if (access("/bin/busybox", X_OK) != 0)
			skip = "no /bin/busybox (package busybox-static)";
		else if (access(kMkfsExt4, X_OK) != 0)
			skip = "no mkfs.ext4 (package e2fsprogs)";
		if (!skip.empty())
			return;
		char tmpl[] = "/tmp/vmlane.XXXXXX";
		if (!mkdtemp(tmpl)) {
			failed = "mkdtemp";
			return;
		}
		work = tmpl;
		const std::string tree = work + "/tree";
		const std::vector<std::string> oldFlash = OldFlash();
		std::string args;
		for (size_t i = 0; i < vmlane::kCaseCount; ++i) {
			const Case &c = vmlane::kCases[i];
			const std::string in = tree + vmlane::kGuestCases + "/" + c.name;
			if (c.kind != Kind::Conformance)
				MakePatch(c, in + "/patch", oldFlash);
			// One PCI slot per case, one function per disk.
			for (size_t p = 0; p < std::size(flashtest::kParts); ++p) {
				std::string serial = vmlane::FlashSerial(i, p);
				WriteDisk(Disk(serial), oldFlash[p]);
				std::string file = Disk(serial);
				if (c.errorDisk == static_cast<int>(p)) {
					std::string conf = work + "/disks/" + serial + ".blkdebug";
					WriteText(conf, "[inject-error]\nevent = \"read_aio\"\nerrno = \"5\"\nsector = \"" +
								std::to_string(c.errorSector) + "\"\n");
					file = "blkdebug:" + conf + ":" + file;
				}
				args += DriveArgs(file, serial, i + 4, p);
			}
			if (c.kind == Kind::BootExt2 || c.kind == Kind::BootVfat) {
				std::string serial = vmlane::BootSerial(i);
				Shell("truncate -s " + std::to_string(vmlane::kBootDiskBytes) + " " + Quote(Disk(serial)));
				args += DriveArgs(Disk(serial), serial, i + 4, 6);
			}
		}
		Shell("truncate -s " + std::to_string(vmlane::kResultsBytes) + " " + Quote(Disk(vmlane::kResultsSerial)));
		args += " -drive " + Quote("file=" + Disk(vmlane::kResultsSerial) + ",format=raw,if=none,id=dres");
		args += " -device " + Quote(std::string("virtio-blk-pci,drive=dres,serial=") + vmlane::kResultsSerial +
					    ",addr=0x3");
		// The volume every cut starts from: an empty ext4.
		if (Shell("truncate -s " + std::to_string(vmlane::kVolumeBytes) + " " + Quote(work + "/volume.img") +
			  " && " + kMkfsExt4 + " -q -F " + Quote(work + "/volume.img")) != 0) {
			failed = "mkfs.ext4 failed";
			return;
		}

		// util-linux's umount: the program unmounts with -R, which busybox's lacks.
		std::string pairs = std::string("/bin/umount=/bin/umount ") + UPDATER_BIN + "=/vm/bin/updater " + VM_GUEST_BIN +
				    "=/vm/bin/vm_guest " + FAKEMTD_SO + "=/vm/lib/libfakemtd.so " + TEST_TOOLS_DIR +
				    "/cksum=/usr/bin/cksum " + kFaketime + "=" + kFaketime;
		if (*CONFORMANCE_BIN)
			pairs += std::string(" ") + CONFORMANCE_BIN + "=/vm/bin/fakemtd_conformance";
		const std::string cutTree = work + "/tree-cut";
		for (const char *name : {vmlane::kCutFlashCase, vmlane::kCutLoaderCase}) {
			fs::create_directories(cutTree + vmlane::kGuestCases + "/" + name);
			fs::copy(tree + vmlane::kGuestCases + "/" + name, cutTree + vmlane::kGuestCases + "/" + name,
				 fs::copy_options::recursive);
		}
		// The case boot's: the same with every case's files appended (the kernel
		// unpacks one archive after the other).
		if (Shell(std::string("sh ") + VM_DIR + "/mkinitramfs.sh " + Quote(work + "/initrd-cut.cpio") + " " +
			  Quote(release) + " " + VM_DIR + "/init.sh " + pairs + " " + Quote(cutTree) + "/=") != 0 ||
		    Shell("cp " + Quote(work + "/initrd-cut.cpio") + " " + Quote(work + "/initrd.cpio") + " && cd " +
			  Quote(tree) + " && find . | cpio -o -H newc --quiet >> " + Quote(work + "/initrd.cpio")) != 0) {
			failed = "mkinitramfs.sh failed";
			return;
		}
		auto start = std::chrono::steady_clock::now();
		CutSweep(args);
		seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		printf("VM lane: %.1f s in all; the case boot (%zu cases) %.1f s; %zu cut boots beside it; the two recovery "
		       "boots %.1f s (work directory %s)\n",
		       seconds, vmlane::kCaseCount, caseSeconds, cuts.size() + (loaderCut.set.empty() ? 0 : 1),
		       recoverSeconds, work.c_str());
	}

	void SetUp() override
	{
		Boot();
		if (!skip.empty())
			GTEST_SKIP() << skip;
		ASSERT_TRUE(failed.empty()) << failed;
	}

	static const Case &Named(const char *name)
	{
		for (const auto &c : vmlane::kCases)
			if (strcmp(c.name, name) == 0)
				return c;
		abort();
	}
	static size_t IndexOf(const Case &c) { return static_cast<size_t>(&c - vmlane::kCases); }

	// The case ran to its end in the guest.
	static void ExpectRan(const Case &c)
	{
		EXPECT_TRUE(fs::exists(Result(c, "done"))) << c.name << ": " << ReadText(work + "/results/guest.out");
		EXPECT_FALSE(fs::exists(Result(c, "error"))) << ReadText(Result(c, "error"));
	}

	static std::vector<std::string> Records(const Case &c) { return SplitLines(ReadText(Result(c, "records"))); }

	static bool LogHas(const Case &c, const std::string &text)
	{
		for (const auto &line : SplitLines(ReadText(Result(c, "log"))))
			if (line.find(text) != std::string::npos)
				return true;
		return false;
	}

	// Each of the case's flash disks against what the run must leave.
	static void ExpectFlash(const Case &c, const std::vector<std::string> &expected)
	{
		for (size_t p = 0; p < expected.size(); ++p) {
			std::string now = ReadText(Disk(vmlane::FlashSerial(IndexOf(c), p)));
			EXPECT_TRUE(now == expected[p]) << c.name << ": " << flashtest::kParts[p].device << " ("
							 << flashtest::kParts[p].name << ") differs";
		}
	}
};

std::string Join(const std::vector<std::string> &v)
{
	std::string s;
	for (const auto &x : v)
		s += x + " ";
	return s;
}

// The copy phase repeats its record once a second while it unpacks: how many
// times depends on the machine, so a run of C records counts once.
std::string JoinCopyRunsOnce(const std::vector<std::string> &v)
{
	std::string s;
	for (size_t i = 0; i < v.size(); ++i)
		if (i == 0 || v[i] != v[i - 1] || v[i].rfind("C:", 0) != 0)
			s += v[i] + " ";
	return s;
}

// ---------------------------------------------------------------------------

TEST_F(VmLane, FlashSystemInstallsOnBlock2mtd)
{
	const Case &c = Named("FlashInstalls");
	ExpectRan(c);
	EXPECT_EQ(ReadText(Result(c, "status")), "0\n") << ReadText(Result(c, "log"));
	std::vector<std::string> r = Records(c);
	std::string all = Join(r);
	printf("%s records: %s\n", c.name, all.c_str());
	// Every record, as on the appliance: the flash phase's progress follows the
	// bytes erased and written, so the odd sizes give these exact values.
	EXPECT_EQ(JoinCopyRunsOnce(r), "A:10 P:0 P:10 P:20 P:30 P:35 P:40 P:45 P:50 P:55 P:60 P:60 P:87 P:100 P:100 "
				       "P:100 P:100 P:100 C:0 C:70 C:100 R:0 R:0 ");
	EXPECT_TRUE(LogHas(c, kCongratulations));
	ExpectFlash(c, NewFlash(c));
}

struct FaultFigure {
	const char *name;
	int err;	    // exit status
	const char *cause;  // the log line that names the driver's answer
};

class VmFault : public VmLane, public testing::WithParamInterface<FaultFigure> {};

TEST_P(VmFault, ExitStatusAndFlashRestored)
{
	const FaultFigure &f = GetParam();
	const Case &c = Named(f.name);
	ExpectRan(c);
	EXPECT_EQ(ReadText(Result(c, "status")), std::to_string(f.err) + "\n") << ReadText(Result(c, "log"));
	EXPECT_TRUE(LogHas(c, "Failed to accomplish the update! (errno = " + std::to_string(f.err) + ")"));
	EXPECT_TRUE(LogHas(c, f.cause)) << f.cause << "\n" << ReadText(Result(c, "log"));
	EXPECT_FALSE(LogHas(c, kCongratulations));
	ExpectFlash(c, OldFlash());
}

INSTANTIATE_TEST_SUITE_P(
	Kernel, VmFault,
	testing::Values(FaultFigure{"ReadErrorUnderBlock2mtd", 15, "read file [/dev/mtd2] error: (5) Input/output error."},
			FaultFigure{"ImageLargerThanPartition", 20,
				    "write file [/dev/mtd1] error: (28) No space left on device."},
			FaultFigure{"ImageLargerThanFlash", 19, "the binary size exceeds flash size limit"},
			FaultFigure{"UnlockRefusedByDriver", 20, "Could not lock/unlock MTD device: /dev/mtd1, errno = 95"}),
	[](const testing::TestParamInfo<FaultFigure> &info) { return std::string(info.param.name); });

class VmBoot : public VmLane, public testing::WithParamInterface<const char *> {};

TEST_P(VmBoot, InstallsOnTheKernelsFileSystem)
{
	const Case &c = Named(GetParam());
	ExpectRan(c);
	EXPECT_EQ(ReadText(Result(c, "status")), "0\n") << ReadText(Result(c, "log"));
	std::vector<std::string> r = Records(c);
	printf("%s records: %s\n", c.name, Join(r).c_str());
	EXPECT_EQ(JoinCopyRunsOnce(r), "A:10 P:0 P:10 P:30 P:40 P:60 P:70 P:80 P:100 C:0 C:70 C:100 R:0 R:0 ");
	EXPECT_TRUE(ReadText(Result(c, "boot/indexdb.txz")) == BootImage("indexdb.txz"));
	EXPECT_TRUE(ReadText(Result(c, "boot/quorhdpack_img.txz")) == BootImage("quorhdpack_img.txz"));
	EXPECT_EQ(ReadText(Result(c, "backup.indexdb")), "old indexdb");
	EXPECT_TRUE(LogHas(c, kCongratulations));
	// The boot loader stays (the kernel's skip flag): the flash is untouched.
	ExpectFlash(c, OldFlash());
}

INSTANTIATE_TEST_SUITE_P(Kernel, VmBoot, testing::Values("BootDeviceExt2", "BootDeviceVfat"),
			 [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

std::vector<std::string> Fields(const std::string &row)
{
	std::vector<std::string> f;
	size_t start = 0;
	for (size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
		f.push_back(row.substr(start, tab - start));
	f.push_back(row.substr(start));
	return f;
}

// A point between the erase and the program of the directory block, inside the
// driver's rewrite of one entry: the directory is blank there, and no updater
// that reads its plan from that directory can recover from it.
bool InsideEntryRewrite(const std::string &point)
{
	return point.rfind("erase /dev/mtd5", 0) == 0;
}

// After a run again, forced to roll back or not, the flash holds one whole
// image set: the new one complete or the old one restored byte for byte.
bool Whole(const std::string &flash)
{
	return flash == "new" || flash == "old";
}

struct LoaderFigure {
	const char *name;
	bool rewritten;	  // the new boot loader is on the flash; else the old one put back
	const char *line; // the log line that tells
};

class VmLoader : public VmLane, public testing::WithParamInterface<LoaderFigure> {};

// The boot-loader rewrite, the only flash write of a boot-device system, on
// the kernel's driver; a failed rewrite puts the old loader back and the run
// still succeeds.
TEST_P(VmLoader, RewritesOrPutsBack)
{
	const LoaderFigure &f = GetParam();
	const Case &c = Named(f.name);
	ExpectRan(c);
	EXPECT_EQ(ReadText(Result(c, "status")), "0\n") << ReadText(Result(c, "log"));
	EXPECT_TRUE(LogHas(c, f.line)) << f.line << "\n" << ReadText(Result(c, "log"));
	EXPECT_TRUE(LogHas(c, kCongratulations));
	EXPECT_TRUE(ReadText(Result(c, "boot/indexdb.txz")) == BootImage("indexdb.txz"));
	ExpectFlash(c, f.rewritten ? InstalledFlash(c) : OldFlash());
	EXPECT_FALSE(fs::exists(Result(c, "backup.loader"))) << "the rewrite's backup stays behind";
}

INSTANTIATE_TEST_SUITE_P(
	Kernel, VmLoader,
	testing::Values(LoaderFigure{"BootLoaderRewrite", true, "Finish updating [RedBoot]"},
			LoaderFigure{"BootLoaderPutBack", false, "fail to patch new binaries, rolling back!!"}),
	[](const testing::TestParamInfo<LoaderFigure> &info) { return std::string(info.param.name); });

// Killed at each point in turn; then, from what it left, a run forced to roll
// back and a run that must complete.
TEST_F(VmLane, KillSweep)
{
	const Case &c = Named("KillSweep");
	ExpectRan(c);
	EXPECT_EQ(ReadText(Result(c, "status")), "0\n") << "the counting run";
	std::vector<std::string> rows = SplitLines(ReadText(Result(c, "sweep")));
	ASSERT_FALSE(rows.empty());
	// A kill cannot split the driver's entry rewrite on the appliance (one
	// request there), but it does here, where the stand-in makes it of two calls.
	int completes = 0, backups = 0, restores = 0, insideDriver = 0;
	std::string table = "| point | killed at | backups left | roll-back run (exit, flash) | run again (exit, flash) |\n"
			    "|---|---|---|---|---|\n";
	for (const auto &row : rows) {
		std::vector<std::string> f = Fields(row);
		ASSERT_EQ(f.size(), 10u) << row;
		const std::string &point = f[1], &rolledBack = f[6], &rerun = f[8];
		// The set the next run takes as its own backup: marked at every point.
		EXPECT_EQ(f[9], "set-marked") << row;
		completes += f[7] == "0" && rerun == "new";
		restores += rolledBack == "old";
		backups += f[3] == "backups-old";
		EXPECT_EQ(f[3], "backups-old") << row;
		table += "| " + f[0] + " | " + point + " | " + (f[3] == "backups-old" ? "old images" : "differ") + " | " +
			 f[5] + ", " + rolledBack + " | " + f[7] + ", " + rerun + " |\n";
		if (InsideEntryRewrite(point)) {
			++insideDriver;
			EXPECT_EQ(f[4], "directory-blank") << row;
		} else {
			EXPECT_EQ(f[7] + " " + rerun, "0 new") << "the run again does not complete: " << row;
			EXPECT_TRUE(Whole(rolledBack)) << "the roll-back leaves neither image set: " << row;
		}
	}
	printf("kill sweep: %zu points; the run again completes byte-exact at %d, the roll-back restores the old "
	       "images at %d, the backups hold the old images at %d; %d points lie between the erase and the "
	       "program of the directory block\n%s",
	       rows.size(), completes, restores, backups, insideDriver, table.c_str());
	EXPECT_EQ(insideDriver, 2) << "one entry rewrite per image";
	// The last point's run again is what the disks hold now.
	ExpectFlash(c, NewFlash(c));
}

// The power cut at each point of the flash run (and at one of the boot-loader
// rewrite), then a boot from the disks as they were left: the same patch run
// again, and from the same disks a run forced to roll back.
TEST_F(VmLane, PowerCutSweep)
{
	if (const char *only = getenv("VMLANE_CASE"); only && *only)
		GTEST_SKIP() << "one case by hand: no cuts";
	ASSERT_TRUE(cutFailed.empty()) << cutFailed;
	const Case &k = Named(vmlane::kCutFlashCase);
	std::vector<std::string> counted = SplitLines(ReadText(Result(k, "points")));
	std::map<std::string, std::vector<std::string>> recovered;
	for (const auto &row : SplitLines(ReadText(work + "/recover0/recover/table") +
					  ReadText(work + "/recover1/recover/table"))) {
		std::vector<std::string> f = Fields(row);
		ASSERT_EQ(f.size(), 7u) << row;
		recovered[f[0]] = f;
	}
	std::string table = "| point | power cut at | run again (exit, flash) | roll-back run (exit, flash) | "
			    "outcome |\n|---|---|---|---|---|\n";
	int sound = 0, explained = 0;
	auto judge = [&](const std::string &label, const Cut &cut, bool mayBeLost) {
		ASSERT_TRUE(cut.cut) << label << ": " << cut.error;
		ASSERT_TRUE(recovered.count(cut.set)) << label << ": no recovery of set " << cut.set;
		const std::vector<std::string> &f = recovered[cut.set];
		const bool ok = Whole(f[4]) && Whole(f[6]);
		sound += ok;
		std::string outcome = ok ? "run again: " + std::string(f[4] == "new" ? "new images complete" : "old images") +
						   "; roll-back: " + (f[6] == "old" ? "old images restored" : "new images kept")
					 : "neither";
		if (!ok && mayBeLost) {
			++explained;
			outcome += " (" + f[1] + ": the entry rewrite was cut between its erase and its program)";
		}
		table += "| " + label + " | " + cut.point + " | " + f[3] + ", " + f[4] + " | " + f[5] + ", " + f[6] +
			 " | " + outcome + " |\n";
		// A cut flash run leaves the set the next run takes as its own backup.
		if (cut.set[0] == 'f') {
			EXPECT_EQ(f[2], "set-marked") << label << " (" << cut.point << ")";
		}
		if (!mayBeLost) {
			EXPECT_TRUE(Whole(f[4])) << label << " (" << cut.point
						 << "): the run again leaves neither image set (exit " << f[3] << ")";
			EXPECT_TRUE(Whole(f[6])) << label << " (" << cut.point
						 << "): the roll-back leaves neither image set (exit " << f[5] << ")";
		} else {
			EXPECT_EQ(f[1], "directory-blank") << label;
		}
	};
	for (const auto &[point, cut] : cuts) {
		if (!cut.cut)
			continue;
		if (point <= counted.size()) {
			EXPECT_EQ(cut.point, counted[point - 1]) << "the cut run and the counting run differ at " << point;
		}
		judge(std::to_string(point), cut, InsideEntryRewrite(cut.point));
	}
	judge("boot loader", loaderCut, false);
	EXPECT_EQ(loaderCut.point.rfind("erase /dev/mtd0", 0), 0u) << loaderCut.point;
	size_t swept = 0;
	for (const auto &[point, cut] : cuts)
		swept += cut.cut;
	printf("power cuts: %zu points of the flash run%s and 1 of the boot-loader rewrite; sound at %d, %d explained; "
	       "cut boots beside the case boot, two recovery boots side by side %.1f s\n%s",
	       swept, sweptAll ? " (all of them)" : " (the first ones only: no more slots)", sound, explained,
	       recoverSeconds, table.c_str());
	EXPECT_TRUE(sweptAll) << "the run has more points than one recovery boot takes";
	EXPECT_EQ(swept, counted.size()) << "a cut at every point the counting run saw";
}

TEST_F(VmLane, StandInAnswersAsTheKernel)
{
	const Case &c = Named("Conformance");
	ExpectRan(c);
	printf("%s", ReadText(Result(c, "table")).c_str());
	EXPECT_EQ(ReadText(Result(c, "status")), "0\n") << ReadText(Result(c, "table"));
}

// The scratch directory stays for a look when something failed.
class Cleanup : public testing::Environment {
public:
	void TearDown() override
	{
		if (VmLaneWork().empty())
			return;
		if (testing::UnitTest::GetInstance()->failed_test_count() == 0) {
			fs::remove_all(VmLaneWork());
			return;
		}
		// The disks and logs stay; the initramfs images are made again at will.
		for (const char *initrd : {"/initrd.cpio", "/initrd-cut.cpio"})
			fs::remove(VmLaneWork() + initrd);
	}
};
const auto *const kCleanup = testing::AddGlobalTestEnvironment(new Cleanup);

} // namespace
