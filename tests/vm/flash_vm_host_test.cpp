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
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "boot_image_helpers.h"
#include "files.h"
#include "flash_layout.h"
#include "vm_cases.h"

namespace fs = std::filesystem;
using harness::ReadText;
using harness::SplitLines;
using harness::WriteText;
using vmlane::Case;
using vmlane::Kind;

namespace {

constexpr const char *kQemu = "/usr/bin/qemu-system-x86_64";
constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char *kCongratulations =
	"Congratulations!! The update has been completed!! Do configupdate when next bootup.";
constexpr int kVmTimeoutSeconds = 1200;

const std::map<std::string, std::string> kPatchVersion = {
	{"majorversion", "6"},	   {"minorversion", "3"},	  {"buildphase", "0"},
	{"productversion", "6.3"}, {"buildnumber", "8100"},	  {"unique", "quor_x86_ts-x53"},
	{"extractsize", "10240"},  {"packageextractsize", "1024"}, {"indexdbextractsize", "0"},
	{"quorhdpackimgextractsize", "0"},
};

std::string Padded(const std::string &bytes, uint32_t size)
{
	return bytes.substr(0, size) + std::string(size > bytes.size() ? size - bytes.size() : 0, '\xff');
}

std::string BootImage(const std::string &name)
{
	return "new " + name + std::string(3000, 'n');
}

// The flash as installed: each partition's data, then erased flash.
std::vector<std::string> OldFlash()
{
	std::vector<std::string> flash;
	std::string dir;
	for (const auto &p : flashtest::kParts)
		dir += flashtest::FisEntry(p);
	unsigned seed = 100;
	for (const auto &p : flashtest::kParts)
		flash.push_back(Padded(strcmp(p.name, "FIS directory") ? harness::PseudoBytes(p.datalen, seed++) : dir,
				       p.size));
	return flash;
}

// What an install of the case's images must leave: zImage and rd.gz rewritten,
// their directory entries with the new lengths, the rest as it was.
std::vector<std::string> NewFlash(const Case &c)
{
	std::vector<std::string> flash = OldFlash();
	flash[1] = Padded(harness::PseudoBytes(c.zImageSize, 11), flashtest::kParts[1].size);
	flash[2] = Padded(harness::PseudoBytes(c.rdSize, 12), flashtest::kParts[2].size);
	std::string dir;
	for (const auto &p : flashtest::kParts) {
		uint32_t len = p.datalen;
		if (&p == &flashtest::kParts[1])
			len = c.zImageSize;
		else if (&p == &flashtest::kParts[2])
			len = c.rdSize;
		dir += flashtest::FisEntry(p.name, p.base, p.size, len);
	}
	flash[5] = Padded(dir, flashtest::kParts[5].size);
	return flash;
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
	static inline double seconds = 0;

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
		WriteText(dir + "/RedBoot.msys", oldFlash[0].substr(0, flashtest::kParts[0].datalen));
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

	// One boot for every case, at the first test.
	static void Boot()
	{
		static bool booted = false;
		if (booted)
			return;
		booted = true;
		std::string kernel, release;
		if (access(kQemu, X_OK) != 0)
			skip = "no qemu-system-x86_64 (package qemu-system-x86)";
		else if (!FindKernel(&kernel, &release))
			skip = "no Debian kernel with block2mtd in /boot (package linux-image-amd64)";
		else if (access("/bin/busybox", X_OK) != 0)
			skip = "no /bin/busybox (package busybox-static)";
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
			if (c.kind == Kind::KillSweep) {
				std::vector<std::string> newFlash = NewFlash(c);
				for (size_t p = 0; p < oldFlash.size(); ++p) {
					WriteText(in + "/old/" + std::to_string(p), oldFlash[p]);
					WriteText(in + "/new/" + std::to_string(p), newFlash[p]);
				}
			}
			// One PCI slot per case, one function per disk.
			char slot[16];
			snprintf(slot, sizeof(slot), "0x%zx", i + 4);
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
				args += " -drive " + Quote("file=" + file + ",format=raw,if=none,cache=unsafe,id=d" + serial);
				args += " -device " + Quote("virtio-blk-pci,drive=d" + serial + ",serial=" + serial +
							    ",addr=" + slot + "." + std::to_string(p) +
							    (p == 0 ? ",multifunction=on" : ""));
			}
			if (c.kind == Kind::BootExt2 || c.kind == Kind::BootVfat) {
				std::string serial = vmlane::BootSerial(i);
				Shell("truncate -s " + std::to_string(vmlane::kBootDiskBytes) + " " + Quote(Disk(serial)));
				args += " -drive " + Quote("file=" + Disk(serial) + ",format=raw,if=none,id=d" + serial);
				args += " -device " + Quote("virtio-blk-pci,drive=d" + serial + ",serial=" + serial +
							    ",addr=" + slot + ".6");
			}
		}
		Shell("truncate -s " + std::to_string(vmlane::kResultsBytes) + " " + Quote(Disk(vmlane::kResultsSerial)));
		args += " -drive " + Quote("file=" + Disk(vmlane::kResultsSerial) + ",format=raw,if=none,id=dres");
		args += " -device " + Quote(std::string("virtio-blk-pci,drive=dres,serial=") + vmlane::kResultsSerial +
					    ",addr=0x3");

		const std::string initrd = work + "/initrd.cpio.gz";
		// util-linux's umount: the program unmounts with -R, which busybox's lacks.
		std::string pairs = std::string("/bin/umount=/bin/umount ") + UPDATER_BIN + "=/vm/bin/updater " + VM_GUEST_BIN +
				    "=/vm/bin/vm_guest " + FAKEMTD_SO + "=/vm/lib/libfakemtd.so " + TEST_TOOLS_DIR +
				    "/cksum=/usr/bin/cksum " + kFaketime + "=" + kFaketime + " " + Quote(tree) + "/=";
		if (*CONFORMANCE_BIN)
			pairs += std::string(" ") + CONFORMANCE_BIN + "=/vm/bin/fakemtd_conformance";
		if (Shell(std::string("sh ") + VM_DIR + "/mkinitramfs.sh " + Quote(initrd) + " " + Quote(release) + " " +
			VM_DIR + "/init.sh " + pairs) != 0) {
			failed = "mkinitramfs.sh failed";
			return;
		}
		std::string append = "console=ttyS0 quiet panic=-1 skip_uboot_upd";
		// By hand, one case at a time: VMLANE_CASE=<name>.
		if (const char *only = getenv("VMLANE_CASE"); only && *only)
			append += std::string(" vmcase=") + only;
		std::string qemu = std::string("timeout ") + std::to_string(kVmTimeoutSeconds) + " " + kQemu +
				   " -nodefaults -nographic -no-reboot -m 768 -smp 1 -kernel " + Quote(kernel) +
				   " -initrd " + Quote(initrd) +
				   " -append " + Quote(append) + " -serial file:" +
				   Quote(work + "/console.log") + args + " < /dev/null > " +
				   Quote(work + "/qemu.out") + " 2>&1";
		auto start = std::chrono::steady_clock::now();
		int rc = Shell(qemu);
		seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		fs::create_directories(work + "/results");
		if (rc != 0)
			failed = "qemu exited " + std::to_string(rc) + ": " + ReadText(work + "/qemu.out");
		else if (Shell("tar -xf " + Quote(Disk(vmlane::kResultsSerial)) + " -C " + Quote(work + "/results")) != 0)
			failed = "the VM left no results (console: " + work + "/console.log)";
		printf("VM lane: one boot, %zu cases, %.1f s (work directory %s)\n", vmlane::kCaseCount, seconds,
		       work.c_str());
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

// Killed after each device write or erase in turn, then run again.
TEST_F(VmLane, KillSweep)
{
	const Case &c = Named("KillSweep");
	ExpectRan(c);
	EXPECT_EQ(ReadText(Result(c, "status")), "0\n") << "the counting run";
	std::vector<std::string> rows = SplitLines(ReadText(Result(c, "sweep")));
	ASSERT_FALSE(rows.empty());
	// A point on the directory device lies inside the driver's rewrite of one
	// entry (erase the directory block, program it again): one request, which a
	// kill cannot split on the appliance but a power cut can.
	int completes = 0, backups = 0, insideDriver = 0;
	for (const auto &row : rows) {
		const bool complete = row.find("\t0\tnew-exact") != std::string::npos;
		const bool backup = row.find("backups-old") != std::string::npos;
		completes += complete;
		backups += backup;
		EXPECT_TRUE(backup) << row;
		if (row.find("erase /dev/mtd5") != std::string::npos) {
			++insideDriver;
			EXPECT_NE(row.find("directory-blank"), std::string::npos) << row;
		} else {
			EXPECT_TRUE(complete) << row;
		}
	}
	printf("kill sweep: %zu points; the second run completes byte-exact at %d, the backups hold the old images "
	       "at %d; %d points lie between the erase and the program of the directory block\n%s",
	       rows.size(), completes, backups, insideDriver, ReadText(Result(c, "sweep")).c_str());
	EXPECT_EQ(insideDriver, 2) << "one entry rewrite per image";
	// The last point's second run is what the disks hold now.
	ExpectFlash(c, NewFlash(c));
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
		if (!VmLaneWork().empty() && testing::UnitTest::GetInstance()->failed_test_count() == 0)
			fs::remove_all(VmLaneWork());
	}
};
const auto *const kCleanup = testing::AddGlobalTestEnvironment(new Cleanup);

} // namespace
