#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fakemtd_client.h"
#include "flash_layout.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "quorhw/mtd.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_chain_internal.h"
#include "updater_identity_internal.h"

HARNESS_SANDBOX_BINDS(TEST_TOOLS_DIR "/cksum", "/usr/bin/cksum", TEST_TOOLS_DIR "/cksum", "/usr/lib/cksum-standin");

namespace fs = std::filesystem;

namespace {

// The 1 s waits between the kernel-flag reads pass ten times faster under
// libfaketime, which shortens sleep() and moves the clock on accordingly.
constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

constexpr const char *kPatchDir = "/tmp/patch";
constexpr const char *kVolume = "/volume1";
constexpr const char *kBootBackup = "/volume1/quorb@ckup/RedBoot.msys";
// The fixed name the boot loader comparison's copy once had in /tmp.
constexpr const char *kOldScratch = "/tmp/imgbuff.tmp";

// A cksum that answers for the flash devices only: the copy of the image
// cannot be summed.
constexpr const char *kDeviceOnlyCksum = R"(#!/bin/sh
case "$1" in
/dev/*) exec /usr/lib/cksum-standin "$@" ;;
esac
exit 1
)";

// A cksum that reads the devices' files past the flash stand-in: its faults
// reach the driver's own reads only.
constexpr const char *kUnfaultedCksum = R"(#!/bin/sh
LD_PRELOAD= exec /usr/lib/cksum-standin "$@"
)";

} // namespace

// Cases whose name holds "KernelSkip" boot with the flag on the command line;
// "ShellNotExecutable" finds /bin/sh without an execute bit.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	if (test.find("BootLoader") != std::string::npos) {
		fakemtd::Preload(box, kFaketime);
		box.SetEnv("FAKETIME", "+0 x10");
	} else {
		fakemtd::Preload(box);
	}
	box.MakeDir(kVolume);
	std::string cmdline = test.find("KernelSkip") != std::string::npos
				      ? "console=ttyS0,115200 skip_uboot_upd root=/dev/md0 rw\n"
				      : "console=ttyS0,115200 root=/dev/md0 rw\n";
	box.WriteFile("/run/fixture/cmdline", cmdline);
	box.BindReadOnly(box.HostPath("/run/fixture/cmdline"), "/proc/cmdline");
	if (test.find("CopyWithoutChecksum") != std::string::npos)
		box.AddTool("/usr/bin/cksum", kDeviceOnlyCksum);
	if (test.find("BootLoaderLeftover") != std::string::npos)
		box.AddTool("/usr/bin/cksum", kUnfaultedCksum);
	if (test.find("ShellNotExecutable") != std::string::npos) {
		box.WriteFile("/run/fixture/sh", "#!/bin/false\n", 0644);
		box.BindReadOnly(box.HostPath("/run/fixture/sh"), "/bin/sh");
	}
}

namespace {

std::string Padded(const std::string &bytes, size_t size)
{
	return bytes + std::string(size - bytes.size(), '\xff');
}

// Enters a fresh patch directory as the flash phase does.
void EnterPatchDir()
{
	fs::create_directories(kPatchDir);
	ASSERT_EQ(chdir(kPatchDir), 0);
	strcpy(gszUpdaterDir, kPatchDir);
	strcpy(gszUpgradeVolume, kVolume);
}

// A file of the patch directory (the helpers want whole paths).
void WritePatchFile(const std::string &name, const std::string &bytes, mode_t mode = 0644)
{
	harness::WriteText(std::string(kPatchDir) + "/" + name, bytes, mode);
}

bool LogContains(harness::LogCapture &log, const std::string &text)
{
	for (const auto &e : log.Entries())
		if (e.message.find(text) != std::string::npos)
			return true;
	return false;
}

int Calls(const std::string &op, const std::string &device)
{
	int n = 0;
	for (const auto &c : fakemtd::Journal())
		n += c.op == op && (device.empty() || c.device == device);
	return n;
}

// Another user's directory with an entry of theirs at the comparison's old scratch name.
void PlantOldScratchName()
{
	ASSERT_NO_FATAL_FAILURE(harness::Plant(kOldScratch, harness::Planted::Directory, {.mode = 0777, .owner = 1000}));
	ASSERT_NO_FATAL_FAILURE(harness::Plant(std::string(kOldScratch) + "/kept", harness::Planted::File,
					       {.mode = 0644, .owner = 1000, .text = "user"}));
}

std::string Progress()
{
	return harness::ReadText(UPDT_SZF_PROGRESS);
}

// Seconds on the (faked) clock, finer than time(): whole seconds would let a
// step of a few faked milliseconds cross a second boundary.
double Now()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// ---------------------------------------------------------------------------
// The boot-loader script.

struct ScriptCase {
	const char *name;
	bool script;
	bool group;
	int result;
	const char *ran; // what the script saw, nullptr: it did not run
	std::vector<std::string> logs;
	bool linked = false; // the script's name is a link to a script elsewhere
};

// Cases print as their names (test listings show them).
template <typename Case> void PrintCase(const Case &c, std::ostream *os)
{
	*os << c.name;
}
void PrintTo(const ScriptCase &c, std::ostream *os)
{
	PrintCase(c, os);
}

class ScriptTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTest, Runs)
{
	const ScriptCase &c = GetParam();
	EnterPatchDir();
	gIsGroupUpdate = c.group;
	// What the script is called and given, and a file it finds beside itself.
	const char *text = "beside=$(cat \"$(dirname \"$0\")/uboot_files.txt\")\n"
			   "echo \"zero=[$0] n=[$#] args=[$*] dir=[$(pwd)] beside=[$beside]\" > /tmp/script.out\n"
			   "exit 3\n";
	WritePatchFile("uboot_files.txt", "companion");
	if (c.linked) {
		harness::WriteText("/tmp/elsewhere.sh", text);
		ASSERT_EQ(symlink("/tmp/elsewhere.sh", "uboot_do_upd.sh"), 0);
	} else if (c.script) {
		WritePatchFile("uboot_do_upd.sh", text, 0644);
	}
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(QUORRedBootUpdCheckAndApply(), c.result);

	if (c.ran) {
		EXPECT_EQ(harness::ReadText("/tmp/script.out"), c.ran);
	} else {
		EXPECT_FALSE(fs::exists("/tmp/script.out"));
	}
	for (const auto &l : c.logs)
		EXPECT_TRUE(LogContains(log, l)) << l;
}

INSTANTIATE_TEST_SUITE_P(
	Script, ScriptTest,
	testing::Values(
		ScriptCase{"Missing", false, false, 0, nullptr,
			   {"QUORRedBootUpdCheckAndApply(", "): Skip bootloader update, no uboot_do_upd.sh exists"}},
		// The exit status 3 is the script's own business.
		ScriptCase{"Runs", true, false, 0,
			   "zero=[uboot_do_upd.sh] n=[0] args=[] dir=[/tmp/patch] beside=[companion]\n", {}},
		ScriptCase{"RunsGroup", true, true, 0,
			   "zero=[uboot_do_upd.sh] n=[1] args=[-g] dir=[/tmp/patch] beside=[companion]\n", {}},
		ScriptCase{"ShellNotExecutable", true, false, 19, nullptr,
			   {"):Execute /bin/sh uboot_do_upd.sh Error", "fail to check if the uboot update is needed"}},
		ScriptCase{"ShellNotExecutableGroup", true, true, 19, nullptr,
			   {"):Execute /bin/sh uboot_do_upd.sh -g Error", "fail to check if the uboot update is needed"}},
		// The shell would follow the link to whatever it names.
		ScriptCase{"LinkElsewhere", true, false, 19, nullptr,
			   {"uboot_do_upd.sh cannot be used", "fail to check if the uboot update is needed"}, true}),
	[](const testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Filling the boot-loader entry from /proc/mtd.

struct FillCase {
	const char *what;
	std::vector<fakemtd::Device> layout;
	const char *part;
	uint32_t datalen;
	int result;
	uint32_t start, size;
	int32_t balance;
	const char *log;
};

TEST(FillupPatchInfo, FromProcMtd)
{
	const std::vector<FillCase> cases = {
		{"first partition", {{"/dev/mtd0", "RedBoot", 0, 0x40000, 0x10000}}, "RedBoot", 200, 0, 0, 0x40000, 3,
		 nullptr},
		{"after two partitions of 0x40000",
		 {{"/dev/mtd0", "a", 0, 0x40000, 0x10000},
		  {"/dev/mtd1", "b", 0x40000, 0x40000, 0x10000},
		  {"/dev/mtd2", "RedBoot", 0x80000, 0x20000, 0x10000}},
		 "RedBoot", 0x10000, 0, 0x80000, 0x20000, 1, nullptr},
		{"image of exactly 4 blocks", {{"/dev/mtd0", "RedBoot", 0, 0x40000, 0x10000}}, "RedBoot", 0x40000, 0, 0,
		 0x40000, 0, nullptr},
		{"one byte more", {{"/dev/mtd0", "RedBoot", 0, 0x40000, 0x10000}}, "RedBoot", 0x40001, 0, 0, 0x40000, -1,
		 nullptr},
		{"empty image", {{"/dev/mtd0", "RedBoot", 0, 0x40000, 0x10000}}, "RedBoot", 0, 0, 0, 0x40000, 4, nullptr},
		{"a name with a blank",
		 {{"/dev/mtd0", "RedBoot", 0, 0x40000, 0x10000}, {"/dev/mtd1", "RedBoot Config", 0x40000, 0x10000, 0x1000}},
		 "RedBoot Config", 0x1800, 0, 0x40000, 0x10000, 14, nullptr},
		{"names compare whole and with case",
		 {{"/dev/mtd0", "RedBoot Config", 0, 0x40000, 0x10000},
		  {"/dev/mtd1", "redboot", 0x40000, 0x40000, 0x10000},
		  {"/dev/mtd2", "RedBootX", 0x80000, 0x40000, 0x10000}},
		 "RedBoot", 200, -1, 0, 0, 0, "RedBoot not found in system MTD devices."},
		{"erase size 0", {{"/dev/mtd0", "RedBoot", 0, 0x40000, 0}}, "RedBoot", 200, -1, 0, 0, 0, nullptr},
		{"no partition name", {{"/dev/mtd0", "RedBoot", 0, 0x40000, 0x10000}}, nullptr, 200, -1, 0, 0, 0,
		 "):Invalid parameters."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fakemtd::Install(c.layout);
		harness::LogCapture log("/dev/log");
		PATCHINFO entry = {c.part, "RedBoot.msys", 7, c.datalen, 9, 5, 3, 0, 1};
		ASSERT_EQ(FillupPatchInfoWithSpecifiedMTD(&entry), c.result);
		if (c.result == 0) {
			EXPECT_EQ(entry.start, c.start);
			EXPECT_EQ(entry.size, c.size);
			EXPECT_EQ(entry.datalen, c.datalen);
			EXPECT_EQ(entry.balance, c.balance);
			EXPECT_EQ(entry.delta, 0);
			EXPECT_EQ(entry.fneedupdate, 1);
		}
		if (c.log) {
			EXPECT_TRUE(LogContains(log, c.log)) << c.log;
		}
	}
}

TEST(FillupPatchInfo, NoProcMtd)
{
	// Without a layout the stand-in leaves /proc/mtd to the kernel, which has
	// none without MTD.
	if (access("/proc/mtd", F_OK) == 0)
		GTEST_SKIP() << "this kernel has MTD";
	PATCHINFO entry = gBootLoaderEntry;
	EXPECT_EQ(FillupPatchInfoWithSpecifiedMTD(&entry), -1);
}

// ---------------------------------------------------------------------------
// The boot-loader rewrite of boot-device systems: a 256-byte /dev/mtd0 and a
// 200-byte image.

constexpr uint32_t kBootSize = 256;

enum class Image { None, Same, Different };
enum class After { Old, New, Erased };

struct RewriteCase {
	const char *name;
	Image image;
	bool group;
	bool backupDir;
	const char *bootName; // the boot loader partition's name in /proc/mtd
	const char *faults;
	int result;
	After after;
	int erases;
	std::vector<std::string> logs;
	std::vector<std::string> absent;
	uint32_t bootSize = kBootSize;
	size_t imageSize = 200;
	bool backupKept = false; // the old boot loader stays in the backup file
	bool oldScratchTaken = false; // a user's directory stands at the comparison's old scratch name
};

void PrintTo(const RewriteCase &c, std::ostream *os)
{
	PrintCase(c, os);
}

class RewriteTest : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteTest, Rewrites)
{
	const RewriteCase &c = GetParam();
	const uint32_t size = c.bootSize;
	const std::string oldBoot = harness::PseudoBytes(size, 1);
	const std::string image = harness::PseudoBytes(c.imageSize, 2);
	UPDTSetupImageTables(1);
	EnterPatchDir();
	gIsGroupUpdate = c.group;
	if (c.backupDir)
		fs::create_directories(fs::path(kBootBackup).parent_path());
	fakemtd::Install({{"/dev/mtd0", c.bootName, 0, size, size}, {"/dev/mtd1", "RedBoot Config", size, 256, 256}});
	fakemtd::Write("/dev/mtd0", c.image == Image::Same ? Padded(image, size) : oldBoot);
	const std::string before = fakemtd::Contents("/dev/mtd0");
	if (c.image != Image::None)
		WritePatchFile("RedBoot.msys", image);
	if (c.oldScratchTaken) {
		ASSERT_NO_FATAL_FAILURE(PlantOldScratchName());
	}
	fakemtd::SetFaults(c.faults);
	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");

	const double started = Now();
	EXPECT_EQ(UpdateUBootWithQuorbootPresent(), c.result);
	const double waited = Now() - started; // on the faked clock

	const std::string now = fakemtd::Contents("/dev/mtd0");
	switch (c.after) {
	case After::Old:
		EXPECT_TRUE(now == before) << "the boot loader partition changed";
		break;
	case After::New:
		EXPECT_TRUE(now == Padded(image, size)) << "not the image and 0xFF";
		break;
	case After::Erased:
		EXPECT_TRUE(now == std::string(size, '\xff')) << "not left erased";
		break;
	}
	EXPECT_EQ(Calls("erase", "/dev/mtd0"), c.erases);
	if (c.erases == 0) {
		EXPECT_EQ(Calls("write", "/dev/mtd0"), 0);
	}
	if (c.oldScratchTaken) {
		EXPECT_EQ(harness::ReadText(std::string(kOldScratch) + "/kept"), "user");
	}
	if (c.backupKept) {
		EXPECT_TRUE(harness::ReadText(kBootBackup) == before) << "not the old boot loader";
		EXPECT_TRUE(LogContains(log, std::string("the old boot loader is kept in ") + kBootBackup));
	} else {
		EXPECT_FALSE(fs::exists(kBootBackup)) << "backup file left";
	}
	EXPECT_EQ(Progress().rfind("P:100:", 0), 0u) << Progress();
	// Three empty reads of the command line, each followed by a 1 s wait; the flag
	// ends the step at the first read.
	if (std::string(c.name).find("KernelSkip") != std::string::npos)
		EXPECT_LT(waited, 1.0);
	else
		EXPECT_GE(waited, 3.0);
	for (const auto &l : c.logs)
		EXPECT_TRUE(LogContains(log, l)) << l;
	for (const auto &l : c.absent)
		EXPECT_FALSE(LogContains(log, l)) << l;
}

const std::string kTries[] = {
	"(UpdMTDWithSpecifiedPatchInfo) Try to Erase MTD Partition(/dev/mtd0), [0/3]...",
	"(UpdMTDWithSpecifiedPatchInfo) Try to Erase MTD Partition(/dev/mtd0), [1/3]...",
	"(UpdMTDWithSpecifiedPatchInfo) Try to Erase MTD Partition(/dev/mtd0), [2/3]...",
	"(UpdMTDWithSpecifiedPatchInfo) Try to Update [/dev/mtd0] 3 counts failed ...",
};
// Each attempt writes its first block of 16384 bytes, then fails: the put-back
// finds part of the new image on the flash.
constexpr const char *kThreeWriteFaults = "write /dev/mtd0 2 EIO; write /dev/mtd0 4 EIO; write /dev/mtd0 6 EIO";

INSTANTIATE_TEST_SUITE_P(
	BootLoader, RewriteTest,
	testing::Values(
		RewriteCase{"KernelSkip", Image::Different, false, true, "RedBoot", "", 0, After::Old, 0,
			    {"skip_uboot_upd Flag found, skipping uboot update"}, {"Try to Erase"}},
		RewriteCase{"NoImage", Image::None, false, true, "RedBoot", "", 0, After::Old, 0,
			    {"): file [RedBoot.msys] not included in the patch package, skipping uboot update"},
			    {"Flag found"}},
		RewriteCase{"SameImage", Image::Same, false, true, "RedBoot", "", 0, After::Old, 0,
			    {"Skipping RedBoot.msys due to the checksum matches"}, {}},
		// What a user leaves in /tmp has no say in the comparison.
		RewriteCase{"SameImageOldScratchNameTaken", Image::Same, false, true, "RedBoot", "", 0, After::Old, 0,
			    {"Skipping RedBoot.msys due to the checksum matches"}, {"fail to copy Image", "Try to Erase"},
			    kBootSize, 200, false, true},
		RewriteCase{"DifferentImageOldScratchNameTaken", Image::Different, false, true, "RedBoot", "", 0,
			    After::New, 1, {kTries[0], "Finish updating [RedBoot]"}, {"fail to copy Image"}, kBootSize,
			    200, false, true},
		// A comparison that cannot be made is neither the same nor different:
		// the step fails before the backup, whatever the images hold.
		RewriteCase{"CopyWithoutChecksum", Image::Different, false, true, "RedBoot", "", 21, After::Old, 0,
			    {"cannot compare RedBoot.msys with /dev/mtd0: no checksum of its copy",
			     "cannot tell whether RedBoot.msys is on the boot loader partition already",
			     "failed to Update Uboot in MTD"},
			    {"Skipping", "Backup Target MTD", "Try to Erase"}},
		RewriteCase{"SameImageCopyWithoutChecksum", Image::Same, false, true, "RedBoot", "", 21, After::Old, 0,
			    {"cannot tell whether RedBoot.msys is on the boot loader partition already",
			     "failed to Update Uboot in MTD"},
			    {"Skipping", "Try to Erase"}},
		RewriteCase{"NotInProcMtd", Image::Different, false, true, "RedBootX", "", 0, After::Old, 0,
			    {"RedBoot not found in system MTD devices.",
			     "): Filling up the Patch info failed, skipping uBoot update."},
			    {}},
		RewriteCase{"Written", Image::Different, false, true, "RedBoot", "", 0, After::New, 1,
			    {kTries[0], "UpdMTDWithSpecifiedPatchInfo: Finish updating [RedBoot]"},
			    {"rolling back", kTries[1]}},
		// Group mode backs up too, making the backup directory first.
		RewriteCase{"GroupWritten", Image::Different, true, false, "RedBoot", "", 0, After::New, 1,
			    {"Finish updating [RedBoot]"}, {"Backup Target MTD failed."}},
		RewriteCase{"BackupFails", Image::Different, false, false, "RedBoot", "getinfo /dev/mtd0 * EIO", 21,
			    After::Old, 0, {"): Backup Target MTD failed.", "failed to Update Uboot in MTD"},
			    {"Try to Erase"}},
		// The copy is made (the first read), but reading the partition again for
		// the check differs: the copy is not trusted, and removed.
		RewriteCase{"BackupFlipped", Image::Different, false, true, "RedBoot", "read /dev/mtd0 2- flip=5", 21,
			    After::Old, 0, {"): Backup Target MTD failed.", "failed to Update Uboot in MTD"},
			    {"Try to Erase"}},
		RewriteCase{"PutBack", Image::Different, false, true, "RedBoot", kThreeWriteFaults, 0, After::Old, 4,
			    {kTries[0], kTries[1], kTries[2], kTries[3], "): fail to patch new binaries, rolling back!!"},
			    {"fail to roll back uboot", "failed to Update Uboot in MTD"}, 0x10000, 40000},
		// Nothing is left on the partition: the copy stays for a repair.
		RewriteCase{"PutBackFails", Image::Different, false, true, "RedBoot", "write /dev/mtd0 * EIO", 21,
			    After::Erased, 4,
			    {kTries[3], "): fail to roll back uboot", "failed to Update Uboot in MTD"}, {}, kBootSize,
			    200, true},
		RewriteCase{"GroupPutBack", Image::Different, true, false, "RedBoot", kThreeWriteFaults, 0, After::Old, 4,
			    {kTries[3], "): fail to patch new binaries, rolling back!!"},
			    {"fail to roll back uboot", "failed to Update Uboot in MTD"}, 0x10000, 40000},
		RewriteCase{"GroupPutBackFails", Image::Different, true, false, "RedBoot", "write /dev/mtd0 * EIO", 21,
			    After::Erased, 4,
			    {kTries[3], "): fail to roll back uboot", "failed to Update Uboot in MTD"}, {}, kBootSize,
			    200, true}),
	[](const testing::TestParamInfo<RewriteCase> &info) { return std::string(info.param.name); });

// The installed system of the given build and the patch of the given build.
void WriteIdentities(const std::string &build = "8000", const std::string &patchBuild = "8100")
{
	harness::WriteText("/etc.defaults/quorinfo.conf", "unique=\"quor_x86_ts-x31\"\n");
	harness::WriteText("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
						     "productversion=\"6.2\"\nbuildnumber=\"" + build + "\"\n");
	WritePatchFile("VERSION", "majorversion=\"6\"\nminorversion=\"3\"\nbuildphase=\"0\"\nproductversion=\"6.3\"\n"
				  "buildnumber=\"" + patchBuild + "\"\nunique=\"quor_x86_ts-x31\"\nextractsize=\"1024\"\n"
				  "packageextractsize=\"1024\"\nindexdbextractsize=\"1024\"\n"
				  "quorhdpackimgextractsize=\"1024\"\n");
}

const std::string kBackupRecord = std::string(kBootBackup) + ".system";

// The record a run of the installed system and patch gives its backup.
void WriteBackupRecord()
{
	char text[kUpdtIdentityMax];
	ASSERT_EQ(UPDTIdentityRecord("boot loader", text, sizeof(text)), 0);
	harness::WriteText(kBackupRecord, text);
}

// A normal run's boot-loader rewrite with image as the patch's loader.
void SetUpLoaderRewrite(const std::string &image)
{
	UPDTSetupImageTables(1);
	EnterPatchDir();
	gIsGroupUpdate = 0;
	WritePatchFile("RedBoot.msys", image);
}

// What a stopped rewrite left: the boot loader's partition holding flash, and
// backup as its copy, of the installed system.
void LeaveRewrite(const std::string &flash, const std::string &backup)
{
	fakemtd::Install(
		{{"/dev/mtd0", "RedBoot", 0, kBootSize, kBootSize}, {"/dev/mtd1", "RedBoot Config", kBootSize, 256, 256}});
	fakemtd::Write("/dev/mtd0", flash);
	harness::WriteText(kBootBackup, backup);
	WriteBackupRecord();
}

// A run stopped in the boot-loader rewrite leaves its backup behind. The next
// run puts back that backup, never a dump of what the stopped run half wrote;
// a backup cut short is no backup, and one older than a finished write goes.
TEST(BootLoaderRerun, KeepsTheBackupOfTheStoppedRun)
{
	const std::string oldBoot = harness::PseudoBytes(kBootSize, 1);
	const std::string image = harness::PseudoBytes(200, 2);
	const std::string half = Padded(image.substr(0, 100), kBootSize);
	const std::string erased(kBootSize, '\xff');
	const char *writesFail = "write /dev/mtd0 1 EIO; write /dev/mtd0 2 EIO; write /dev/mtd0 3 EIO";
	struct {
		const char *name;
		std::string leftover; // the backup file the stopped run left
		std::string flash;    // /dev/mtd0 as it left it
		const char *faults;
		int result;
		std::string after;
		bool backupKept;
	} cases[] = {
		{"killed while writing, the write fails", oldBoot, half, writesFail, 0, oldBoot, false},
		{"killed while writing", oldBoot, half, "", 0, Padded(image, kBootSize), false},
		{"killed while writing, the put-back fails", oldBoot, half, "write /dev/mtd0 * EIO", 21, erased, true},
		{"killed after writing", oldBoot, Padded(image, kBootSize), "", 0, Padded(image, kBootSize), false},
		{"killed while backing up", oldBoot.substr(0, 100), oldBoot, writesFail, 0, oldBoot, false},
	};
	SetUpLoaderRewrite(image);
	WriteIdentities();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LeaveRewrite(c.flash, c.leftover);
		fakemtd::SetFaults(c.faults);

		EXPECT_EQ(UpdateUBootWithQuorbootPresent(), c.result);

		fakemtd::SetFaults("");
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == c.after) << "not the boot loader expected";
		if (c.backupKept)
			EXPECT_TRUE(harness::ReadText(kBootBackup) == oldBoot) << "not the old boot loader";
		else
			EXPECT_FALSE(fs::exists(kBootBackup)) << "backup file left";
	}
}

// The CRC-32 the cksum stand-in prints.
uint32_t Crc32(const std::string &bytes)
{
	uint32_t c = 0xFFFFFFFFu;
	for (unsigned char b : bytes) {
		c ^= b;
		for (int k = 0; k < 8; ++k)
			c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
	}
	return c ^ 0xFFFFFFFFu;
}

// bytes with the four at `at` chosen so that it sums as `like` (of the same
// length) does: each bit flipped changes the CRC by a fixed amount, and
// those of 32 bits in a row span every CRC.
std::string SummingAs(std::string bytes, size_t at, const std::string &like)
{
	bytes.replace(at, 4, 4, '\0');
	const uint32_t base = Crc32(bytes);
	uint32_t basis[32] = {}, bitsOf[32] = {};
	for (unsigned bit = 0; bit < 32; ++bit) {
		std::string flipped = bytes;
		flipped[at + bit / 8] = static_cast<char>(flipped[at + bit / 8] ^ (1 << (bit % 8)));
		uint32_t v = Crc32(flipped) ^ base, bits = 1u << bit;
		for (int top = 31; top >= 0 && v; --top) {
			if (!(v >> top & 1))
				continue;
			if (!basis[top]) {
				basis[top] = v;
				bitsOf[top] = bits;
				break;
			}
			v ^= basis[top];
			bits ^= bitsOf[top];
		}
	}
	uint32_t want = Crc32(like) ^ base, bits = 0;
	for (int top = 31; top >= 0; --top)
		if (want >> top & 1 && basis[top]) {
			want ^= basis[top];
			bits ^= bitsOf[top];
		}
	EXPECT_EQ(want, 0u) << "no four bytes give that sum";
	for (unsigned bit = 0; bit < 32; ++bit)
		if (bits >> bit & 1)
			bytes[at + bit / 8] = static_cast<char>(bytes[at + bit / 8] ^ (1 << (bit % 8)));
	return bytes;
}

// The image a run writes over the backup is saved beside it first: a later
// run of the change that brings another image (a newer patch in the same
// directory) still knows what the partition can hold. The patch's image is
// on the partition only when all of it is, erased past its end: a cut write
// of a longer image that begins alike and happens to sum alike is not.
TEST(BootLoaderRerun, KnowsTheImageAnEarlierRunWrote)
{
	const std::string oldBoot = harness::PseudoBytes(kBootSize, 1);
	const std::string earlier = harness::PseudoBytes(180, 7);
	const std::string image = harness::PseudoBytes(200, 2);
	std::string unexplained = Padded(earlier, kBootSize);
	unexplained[50] = static_cast<char>(~unexplained[50] & ~oldBoot[50] & 0x7f);
	// This image and 40 bytes more, cut 8 bytes past this image's end, where
	// the partition sums as this image does.
	const std::string more = harness::PseudoBytes(40, 9);
	const std::string longerCut = SummingAs(Padded(image + more.substr(0, 8), kBootSize), 204, Padded(image, kBootSize));
	const std::string longer = longerCut.substr(0, 208) + more.substr(8);
	const std::string written = std::string(kBootBackup) + ".written";
	struct {
		const char *name;
		std::string flash; // /dev/mtd0 as the earlier run left it
		int result;
		std::string after;
		bool backupKept;
		int erases; // the old loader put back, then the image written
		std::string wrote = ""; // the earlier run's image, if not earlier
	} cases[] = {
		{"written whole, killed before the backup went", Padded(earlier, kBootSize), 0, Padded(image, kBootSize), false,
		 1},
		{"killed while writing", Padded(earlier.substr(0, 90), kBootSize), 0, Padded(image, kBootSize), false, 2},
		{"killed between blocks", earlier.substr(0, 90) + oldBoot.substr(90), 0, Padded(image, kBootSize), false, 2},
		{"a byte no write explains", unexplained, 21, unexplained, true, 0},
		{"killed past this image's end, summing as it", longerCut, 0, Padded(image, kBootSize), false, 2, longer},
	};
	SetUpLoaderRewrite(image);
	WriteIdentities();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LeaveRewrite(c.flash, oldBoot);
		harness::WriteText(written, c.wrote.empty() ? earlier : c.wrote);
		fakemtd::ClearJournal();

		EXPECT_EQ(UpdateUBootWithQuorbootPresent(), c.result);
		// Cut short, the earlier write is undone first: a run stopped in
		// this write leaves what the old loader and this image explain.
		EXPECT_EQ(Calls("erase", "/dev/mtd0"), c.erases);

		EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == c.after) << "not the boot loader expected";
		if (c.backupKept) {
			EXPECT_TRUE(harness::ReadText(kBootBackup) == oldBoot) << "not the old boot loader";
			EXPECT_TRUE(harness::ReadText(written) == (c.wrote.empty() ? earlier : c.wrote))
				<< "the earlier run's image is not kept";
		} else {
			EXPECT_FALSE(fs::exists(kBootBackup)) << "backup file left";
			EXPECT_FALSE(fs::exists(written)) << "the image written over the backup is left";
		}
	}
}

// A backup left by an earlier run is put back only while it stands for the
// partition: of the installed system, under a partition that holds at most
// what a write of this image cut short could leave over it. One of another
// system goes for a fresh one; one that cannot be placed stops the rewrite
// before anything is erased.
TEST(BootLoaderLeftover, PutBackOnlyWhileItStandsForThePartition)
{
	const std::string older = harness::PseudoBytes(kBootSize, 7); // a boot loader two versions back
	const std::string current = harness::PseudoBytes(kBootSize, 1);
	const std::string image = harness::PseudoBytes(200, 2);
	struct {
		const char *name;
		std::function<void()> record; // the leftover's record
		int result;
		int erases;
		const char *message;
		const char *reads = ""; // faults of the partition's reads
	} cases[] = {
		{"of another system",
		 [] {
			 WriteIdentities("7000");
			 WriteBackupRecord();
			 WriteIdentities();
		 },
		 0, 4, "it is of another system"},
		// Neither loader nor a cut write of one: nothing tells the leftover is
		// stale, and it may be all there is of the old boot loader.
		{"of this system, the partition holding another loader", [] { WriteBackupRecord(); }, 21, 0,
		 "/dev/mtd0 holds bytes that no cut write of either boot loader explains"},
		// It may hold half a boot loader: the leftover is all there is of the old
		// one. (Unreadable after the comparison: one that cannot be compared
		// stops the step there.)
		{"of this system, the partition unreadable", [] { WriteBackupRecord(); }, 21, 0,
		 "cannot tell whether /volume1/quorb@ckup/RedBoot.msys may be put back", "read /dev/mtd0 * EIO; "},
		{"of this system and another patch, the partition written since",
		 [] {
			 WriteIdentities("8000", "8050");
			 WriteBackupRecord();
			 WriteIdentities();
		 },
		 21, 0, "cannot tell whether /volume1/quorb@ckup/RedBoot.msys may be put back"},
		{"without a record", [] {}, 21, 0, "does not say which system it saved"},
		{"of an unreadable system",
		 [] {
			 remove("/etc.defaults/VERSION");
			 WriteBackupRecord();
			 WriteIdentities();
		 },
		 21, 0, "does not say which system it saved"},
	};
	SetUpLoaderRewrite(image);
	harness::LogCapture log("/dev/log");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		WriteIdentities();
		fakemtd::Install(
			{{"/dev/mtd0", "RedBoot", 0, kBootSize, kBootSize}, {"/dev/mtd1", "RedBoot Config", kBootSize, 256, 256}});
		fakemtd::Write("/dev/mtd0", current);
		harness::WriteText(kBootBackup, older);
		remove(kBackupRecord.c_str());
		c.record();
		fakemtd::SetFaults(std::string(c.reads) + "write /dev/mtd0 1 EIO; write /dev/mtd0 2 EIO; write /dev/mtd0 3 EIO");
		fakemtd::ClearJournal();

		EXPECT_EQ(UpdateUBootWithQuorbootPresent(), c.result);

		fakemtd::SetFaults("");
		EXPECT_TRUE(LogContains(log, c.message)) << c.message;
		EXPECT_EQ(Calls("erase", "/dev/mtd0"), c.erases);
		// The partition holds what it held before the run, never the leftover.
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == current) << "not the boot loader the run found";
		if (c.result == 0) {
			EXPECT_FALSE(fs::exists(kBootBackup)) << "backup file left";
			EXPECT_FALSE(fs::exists(kBackupRecord)) << "record left";
		} else {
			EXPECT_TRUE(harness::ReadText(kBootBackup) == older) << "the leftover was not left as it was";
		}
	}
}

// A byte that a write of target, cut while the byte was being programmed,
// could leave: some of its bits still erased. It is neither the target, nor
// erased, nor the other loader's byte there.
char HalfProgrammed(char target, char other)
{
	for (unsigned mask = 1; mask < 0x100; mask <<= 1) {
		const char v = static_cast<char>(static_cast<unsigned char>(target) | mask);
		if (v != target && v != '\xff' && v != other)
			return v;
	}
	ADD_FAILURE() << "no half-programmed byte";
	return target;
}

// The boot loader's partition holding flash, each of its writes failing: the
// rewrite (with rollBack, the run's roll-back) neither erases nor changes it,
// and fails.
void ExpectPartitionLeftAlone(const std::string &flash, bool rollBack)
{
	fakemtd::Install(
		{{"/dev/mtd0", "RedBoot", 0, kBootSize, kBootSize}, {"/dev/mtd1", "RedBoot Config", kBootSize, 256, 256}});
	fakemtd::Write("/dev/mtd0", flash);
	fakemtd::SetFaults("write /dev/mtd0 1 EIO; write /dev/mtd0 2 EIO; write /dev/mtd0 3 EIO");
	fakemtd::ClearJournal();

	if (rollBack)
		EXPECT_EQ(UPDTBootLoaderRestore(), -1);
	else
		EXPECT_EQ(UpdateUBootWithQuorbootPresent(), 21);

	fakemtd::SetFaults("");
	EXPECT_EQ(Calls("erase", "/dev/mtd0"), 0);
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == flash) << "the partition changed";
}

// A partition that neither loader, nor a write of one cut short, nor an erase
// explains cannot be told: the copy of the old boot loader is all there is of
// it, and it stays, in the rewrite and in the roll-back alike.
TEST(BootLoaderLeftover, KeptWhileThePartitionCannotBeTold)
{
	const std::string oldBoot = harness::PseudoBytes(kBootSize, 1);
	const std::string image = harness::PseudoBytes(200, 2);
	const std::string fresh = Padded(image, kBootSize);
	const std::string erased(kBootSize, '\xff');
	const size_t at = 100;
	const std::string newCut = fresh.substr(0, at) + HalfProgrammed(fresh[at], oldBoot[at]) + erased.substr(at + 1);
	const std::string oldCut = oldBoot.substr(0, at) + HalfProgrammed(oldBoot[at], fresh[at]) + erased.substr(at + 1);
	struct {
		const char *name;
		std::string flash;
		bool rollBack; // the run's roll-back, not the rewrite with its three writes failing
	} cases[] = {
		{"the new loader's write cut inside a byte", newCut, false},
		{"the old loader's put-back cut inside a byte", oldCut, false},
		{"the new loader's write cut inside a byte, then the roll-back", newCut, true},
		{"the old loader's put-back cut inside a byte, then the roll-back", oldCut, true},
	};
	SetUpLoaderRewrite(image);
	WriteIdentities();
	harness::LogCapture log("/dev/log");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		harness::WriteText(kBootBackup, oldBoot);
		WriteBackupRecord();
		ExpectPartitionLeftAlone(c.flash, c.rollBack);
		EXPECT_TRUE(fs::exists(kBackupRecord)) << "the copy's record is gone";
		EXPECT_TRUE(fs::exists(kBootBackup) && harness::ReadText(kBootBackup) == oldBoot)
			<< "the copy of the old boot loader is gone";
		EXPECT_TRUE(LogContains(log, "holds bytes that no cut write of either boot loader explains"));
		EXPECT_FALSE(LogContains(log, "the partition was written since"));
	}
}

// What is copied before an erase, and what is put back, is a whole boot
// loader: never a cut write of the new one, nor an erased partition.
TEST(BootLoaderLeftover, OnlyAWholeBootLoaderIsCopiedOrPutBack)
{
	const std::string oldBoot = harness::PseudoBytes(kBootSize, 1);
	const std::string image = harness::PseudoBytes(200, 2);
	const std::string fresh = Padded(image, kBootSize);
	const std::string erased(kBootSize, '\xff');
	const std::string halfNew = Padded(image.substr(0, 100), kBootSize);
	const std::string quarterNew = Padded(image.substr(0, 50), kBootSize);
	enum class Copy { None, OfAnotherSystem, Kept };
	struct {
		const char *name;
		Copy copy;
		std::string copied; // the copy an earlier run left
		std::string flash;
		bool rollBack;
		bool copyStays; // else no copy is left
	} cases[] = {
		{"no copy, the new loader half written", Copy::None, "", halfNew, false, false},
		{"no copy, the partition erased", Copy::None, "", erased, false, false},
		{"a copy of another system, the new loader half written", Copy::OfAnotherSystem, oldBoot, halfNew, false,
		 false},
		// Left by a run that copied a half-written loader as the old one.
		{"a copy that is half the new loader", Copy::Kept, quarterNew, halfNew, false, true},
		{"a copy that is half the new loader, then the roll-back", Copy::Kept, quarterNew, fresh, true, true},
		{"a copy that is erased, then the roll-back", Copy::Kept, erased, fresh, true, true},
	};
	SetUpLoaderRewrite(image);
	harness::LogCapture log("/dev/log");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		remove(kBootBackup);
		remove(kBackupRecord.c_str());
		WriteIdentities(c.copy == Copy::OfAnotherSystem ? "7000" : "8000");
		if (c.copy != Copy::None) {
			harness::WriteText(kBootBackup, c.copied);
			WriteBackupRecord();
		}
		WriteIdentities();
		ExpectPartitionLeftAlone(c.flash, c.rollBack);
		if (c.copyStays) {
			EXPECT_TRUE(fs::exists(kBootBackup) && harness::ReadText(kBootBackup) == c.copied)
				<< "the copy was not left as it was";
		} else {
			EXPECT_FALSE(fs::exists(kBootBackup)) << "a copy of no whole boot loader is left";
			EXPECT_FALSE(fs::exists(std::string(kBootBackup) + ".new")) << "its unfinished copy is left";
		}
		EXPECT_TRUE(LogContains(log, "is no whole boot loader")) << "no word of why";
	}
}

TEST(UpdMTD, RefusesWithoutWork)
{
	UPDTSetupImageTables(1);
	EnterPatchDir();
	fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, kBootSize, kBootSize}});
	WritePatchFile("RedBoot.msys", harness::PseudoBytes(200, 2));
	fakemtd::ClearJournal();
	struct {
		PATCHINFO entry;
		const char *log;
	} cases[] = {
		{{"RedBoot", "RedBoot.msys", 0, 200, kBootSize, 0, 0, 0, 1}, "): skip updating RedBoot."},
		// zImage has no device on a boot-device system.
		{{"zImage", "RedBoot.msys", 0, 200, kBootSize, 0, 0, 1, 1}, "): fail to get device path"},
	};
	for (const auto &c : cases) {
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UpdMTDWithSpecifiedPatchInfo(&c.entry), -1);
		EXPECT_TRUE(LogContains(log, c.log)) << c.log;
	}
	EXPECT_EQ(Calls("erase", ""), 0);
	EXPECT_EQ(Calls("unlock", ""), 0);
}

// ---------------------------------------------------------------------------
// The flash-partition sequence of systems without a boot device.

using flashtest::FisEntry;
using flashtest::kEb;
using flashtest::kFlashSize;
using flashtest::kParts;
using flashtest::Part;

// The directory with some data lengths replaced (name -> length).
std::string Directory(const std::vector<std::pair<std::string, uint32_t>> &lengths = {})
{
	std::string dir;
	for (const auto &p : kParts) {
		uint32_t len = p.datalen;
		for (const auto &[name, l] : lengths)
			if (name == p.name)
				len = l;
		dir += FisEntry(p.name, p.base, p.size, len);
	}
	return dir;
}

struct Flash {
	std::vector<std::string> before; // each device's bytes, in kParts order
	std::string zImage = harness::PseudoBytes(300000, 11);
	std::string rdBin = harness::PseudoBytes(200000, 12);
};

// Six partitions with old contents, the directory on /dev/mtd5, the images
// in the patch directory; devices listed in skip are left out.
Flash SetUpFlash(const std::string &skip = "", uint32_t fisSize = kEb)
{
	Flash f;
	UPDTSetupImageTables(0);
	EnterPatchDir();
	std::vector<fakemtd::Device> layout;
	for (const auto &p : kParts)
		if (skip != p.device)
			layout.push_back({p.device, p.name, p.base, strcmp(p.name, "FIS directory") ? p.size : fisSize,
					  kEb});
	fakemtd::Install(layout);
	unsigned seed = 100;
	for (const auto &p : kParts) {
		if (skip == p.device)
			continue;
		if (strcmp(p.name, "FIS directory") == 0) {
			std::string dir = Directory();
			fakemtd::Write(p.device, dir.substr(0, std::min<size_t>(dir.size(), fisSize)));
		} else {
			fakemtd::Write(p.device, harness::PseudoBytes(p.datalen, seed++));
		}
	}
	for (const auto &p : kParts)
		f.before.push_back(skip == p.device ? "" : fakemtd::Contents(p.device));
	// The boot loader image equals its partition: planned as kept.
	WritePatchFile("RedBoot.msys", f.before[0].substr(0, kParts[0].datalen));
	WritePatchFile("zImage", f.zImage);
	WritePatchFile("rd.bin", f.rdBin);
	fakemtd::ClearJournal();
	return f;
}

void ExpectUnchanged(const Flash &f)
{
	for (size_t i = 0; i < std::size(kParts); ++i) {
		if (f.before[i].empty())
			continue;
		EXPECT_TRUE(fakemtd::Contents(kParts[i].device) == f.before[i]) << kParts[i].device << " changed";
	}
}

struct Releaser {
	FisDirectoryEntry *entries = nullptr;
	int count = 0;
	~Releaser() { free(entries); }
};

// Progress of a whole run: the sequence's own values around the backup's
// (30, 35, ... per partition), then the writing's 60 to 100.
void ExpectProgress(const std::vector<int> &head)
{
	std::vector<int> seen = fakemtd::ProgressSeen('P');
	ASSERT_GE(seen.size(), head.size() + 2);
	EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + head.size()), head);
	std::vector<int> rest(seen.begin() + head.size(), seen.end());
	EXPECT_EQ(rest.front(), 60);
	EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
	EXPECT_EQ(rest.back(), 100);
}

void ExpectWritten(const Flash &f)
{
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == Padded(f.zImage, 0x100000));
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == Padded(f.rdBin, 0x100000));
	for (int i : {0, 3, 4})
		EXPECT_TRUE(fakemtd::Contents(kParts[i].device) == f.before[i]) << kParts[i].device << " changed";
	std::string dir = Directory({{"zImage", 300000}, {"rd.gz", 200000}});
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd5").substr(0, dir.size()) == dir) << "directory entries";
	EXPECT_EQ(Calls("erase", "/dev/mtd0"), 0);
}

TEST(FlashSequence, Writes)
{
	Flash f = SetUpFlash();
	harness::LogCapture log("/dev/log");
	Releaser dir;

	UPDTPhaseResult r = UPDTFlashPartitionSequence(&dir.entries, &dir.count);

	EXPECT_EQ(r.err, 0);
	EXPECT_EQ(r.letter, 'P');
	EXPECT_EQ(r.rollBack, 0);
	ASSERT_NE(dir.entries, nullptr);
	ASSERT_EQ(dir.count, 6);
	EXPECT_STREQ(dir.entries[5].name, "FIS directory");
	ExpectWritten(f);
	ExpectProgress({10, 20, 30, 35, 40, 45, 50, 55});
	EXPECT_TRUE(harness::ReadText("b@ckup/mtd_zImage") == f.before[1]);
	EXPECT_TRUE(LogContains(log, "number of partitions = [6]"));
	EXPECT_TRUE(LogContains(log, "[RedBoot Config]  0x00250000  0x00010000  0x00001000"));
	EXPECT_TRUE(LogContains(log, "==== Finish flash update ===="));
	// The writing's own progress stops with the last erase; P:100 after the
	// last directory rewrite is the sequence's.
	std::vector<fakemtd::Call> calls = fakemtd::Journal();
	auto last = std::find_if(calls.rbegin(), calls.rend(),
				 [](const fakemtd::Call &c) { return c.op == "fismodify"; });
	ASSERT_NE(last, calls.rend());
	int written = 0;
	for (auto it = calls.rbegin(); it != last; ++it) {
		if (it->op != "progress")
			continue;
		++written;
		EXPECT_EQ(it->progress.rfind("P:100:", 0), 0u) << it->progress;
	}
	EXPECT_GT(written, 0) << "no progress after the last directory rewrite";
}

// A matching boot loader stays unwritten whatever a user left at the
// comparison's old scratch name.
TEST(FlashSequence, OldScratchNameTakenKeepsTheBootLoader)
{
	Flash f = SetUpFlash();
	ASSERT_NO_FATAL_FAILURE(PlantOldScratchName());
	harness::LogCapture log("/dev/log");
	Releaser dir;

	UPDTPhaseResult r = UPDTFlashPartitionSequence(&dir.entries, &dir.count);

	EXPECT_EQ(r.err, 0);
	ExpectWritten(f);
	EXPECT_EQ(Calls("write", "/dev/mtd0"), 0);
	EXPECT_TRUE(LogContains(log, "Skipping RedBoot.msys due to the checksum matches"));
	EXPECT_EQ(harness::ReadText(std::string(kOldScratch) + "/kept"), "user");
}

TEST(FlashSequence, WritesEmmcBoot)
{
	Flash f = SetUpFlash();
	gSupportEmmcBoot = 1;
	Releaser dir;

	UPDTPhaseResult r = UPDTFlashPartitionSequence(&dir.entries, &dir.count);

	EXPECT_EQ(r.err, 0);
	ExpectWritten(f);
	ExpectProgress({60, 70, 30, 35, 40, 45, 50, 55, 80});
}

TEST(FlashSequence, WritesGroupWithoutBackup)
{
	Flash f = SetUpFlash();
	gIsGroupUpdate = 1;
	Releaser dir;

	UPDTPhaseResult r = UPDTFlashPartitionSequence(&dir.entries, &dir.count);

	EXPECT_EQ(r.err, 0);
	ExpectWritten(f);
	ExpectProgress({10, 20});
	EXPECT_FALSE(fs::exists("b@ckup"));
}

TEST(FlashSequence, FailedWriteRollsBack)
{
	Flash f = SetUpFlash();
	fakemtd::SetFaults("write /dev/mtd1 * EIO");
	harness::LogCapture log("/dev/log");
	Releaser dir;

	UPDTPhaseResult r = UPDTFlashPartitionSequence(&dir.entries, &dir.count);

	EXPECT_EQ(r.err, 20);
	EXPECT_EQ(r.letter, 'P');
	EXPECT_EQ(r.rollBack, 1);
	EXPECT_TRUE(LogContains(log, "fail to patch new binaries!!"));
	ASSERT_EQ(dir.count, 6);
	// The run's roll-back, with the entries the sequence left it.
	fakemtd::SetFaults("");
	EXPECT_EQ(UPDTRollBack(dir.entries, dir.count), 0);
	ExpectUnchanged(f);
}

// Bad input and failed steps before the first erase: nothing on the flash moves.
struct RefusalCase {
	const char *name;
	std::function<void(Flash &)> prepare;
	const char *skip;     // a device left out of the layout
	uint32_t fisSize;     // size of the directory partition
	int err, rollBack;
	std::vector<int> progress;
	const char *log;
	bool keepsBackups = false; // b@ckup as prepare left it
};

// Every file under dir (path: content).
std::map<std::string, std::string> Files(const std::string &dir)
{
	std::map<std::string, std::string> files;
	std::error_code ec;
	for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
	     it.increment(ec))
		files[it->path().string()] = it->is_symlink() ? "link" : harness::ReadText(it->path().string());
	return files;
}

// The installed system, as the backup records it.
constexpr const char *kSystemRecord =
	"system=6.2.0-7400 6.2 ZMS\nunique=quor_x86_ts-x53\nserial=Q1234567\npatch=unknown\nstage=flash backup\n";

void InstallSystem(const std::string &serial = "Q1234567")
{
	harness::WriteText("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
						    "productversion=\"6.2\"\nbuildnumber=\"7400\"\n");
	harness::WriteText("/etc.defaults/quorinfo.conf", "unique=\"quor_x86_ts-x53\"\nos_name=\"ZMS\"\n");
	harness::WriteText("/proc/sys/kernel/quor_serial", serial + "\n");
}

// A complete backup set of the installed system's flash in b@ckup, taken by
// the chain of runs standing, its mark holding record (with the chain's
// token) and entries (recorded directory entries); the file of the device
// named skip is left out.
void WriteCompleteSet(const Flash &f, const std::string &entries, const std::string &skip = "",
		      const std::string &record = kSystemRecord)
{
	InstallSystem();
	const std::string token = "0123456789abcdef0123456789abcdef";
	WritePatchFile(UPDT_CHAIN_FILE, token);
	for (size_t i = 0; i < std::size(kParts); ++i)
		if (skip != kParts[i].device)
			WritePatchFile(std::string("b@ckup/mtd_") + kParts[i].name, f.before[i]);
	WritePatchFile("b@ckup/complete", record + (record.empty() ? "" : "owner=" + token + "\n") + entries);
}

void PrintTo(const RefusalCase &c, std::ostream *os)
{
	PrintCase(c, os);
}

// A complete set a stopped run left on another unit of the model, the patch
// directory then moved here: neither unit's serial number could be read, so
// the records match; its copy of the partition part holds the other unit's
// bytes.
void WriteSetOfAnotherUnit(const Flash &f, const char *part)
{
	WriteCompleteSet(f, Directory(), "",
			 "system=6.2.0-7400 6.2 ZMS\nunique=quor_x86_ts-x53\nserial=\npatch=unknown\nstage=flash backup\n");
	ASSERT_EQ(unlink("/proc/sys/kernel/quor_serial"), 0);
	if (part)
		WritePatchFile(std::string("b@ckup/mtd_") + part, harness::PseudoBytes(kEb, 41));
}

// A resize cut short: zImage's device and entry grown by a block into rd.gz's
// place, rd.gz where it was; the patch's zImage fills the grown partition.
void GrownOverNeighbour(Flash &f)
{
	ASSERT_EQ(QUORMTDModifyPartitionSize("/dev/mtd1", 0x40000, 0x110000), 0);
	f.before[1] = fakemtd::Contents("/dev/mtd1");
	std::string dir = Directory();
	dir.replace(256, 256, flashtest::FisEntry("zImage", 0x40000, 0x110000, 0x108000));
	fakemtd::Write("/dev/mtd5", dir);
	f.before[5] = fakemtd::Contents("/dev/mtd5");
	WritePatchFile("zImage", harness::PseudoBytes(0x108000, 15));
}

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, LeavesFlashAlone)
{
	const RefusalCase &c = GetParam();
	Flash f = SetUpFlash(c.skip, c.fisSize);
	if (c.prepare)
		c.prepare(f);
	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");
	Releaser dir;
	const std::map<std::string, std::string> backups = Files("b@ckup");

	UPDTPhaseResult r = UPDTFlashPartitionSequence(&dir.entries, &dir.count);

	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(r.letter, 'P');
	EXPECT_EQ(r.rollBack, c.rollBack);
	ExpectUnchanged(f);
	if (c.keepsBackups) {
		EXPECT_EQ(Files("b@ckup"), backups);
	}
	for (const char *op : {"erase", "write", "resize", "fismodify", "unlock"})
		EXPECT_EQ(Calls(op, ""), 0) << op;
	EXPECT_EQ(fakemtd::ProgressSeen('P'), c.progress);
	EXPECT_TRUE(LogContains(log, c.log)) << c.log;
}

INSTANTIATE_TEST_SUITE_P(
	FlashSequence, RefusalTest,
	testing::Values(
		RefusalCase{"NoDirectory", nullptr, "/dev/mtd5", kEb, 18, 0, {}, "fail to get partition info"},
		// Six entries fill the partition: no 0xFF entry ends them.
		RefusalCase{"DirectoryWithoutEnd", nullptr, "", 6 * 256, 18, 0, {}, "fail to get partition info"},
		RefusalCase{"ImagesOverFlash",
			    [](Flash &) { WritePatchFile("zImage", harness::PseudoBytes(kFlashSize + 1, 13)); }, "", kEb, 19, 0,
			    {10}, "fail to initialize patch info "},
		// The boot loader cannot be compared: neither kept nor written, the
		// plan stops before the backup.
		RefusalCase{"BootLoaderCopyWithoutChecksum", nullptr, "", kEb, 19, 0, {10},
			    "cannot tell whether [RedBoot.msys] is on the flash already"},
		RefusalCase{"BackupReadFails", [](Flash &) { fakemtd::SetFaults("read /dev/mtd3 * EIO"); }, "", kEb,
			    15, 0, {10, 20, 30, 35, 40}, "fail to backup old patch info "},
		RefusalCase{"BackupReadFlipped", [](Flash &) { fakemtd::SetFaults("read /dev/mtd2 1 flip=5"); }, "",
			    kEb, 15, 0, {10, 20, 30, 35}, "fail to backup old patch info "},
		// zImage outgrows its partition by a block, which rd.gz would give up
		// and so move: without rd.bin nothing may be written.
		RefusalCase{"MissingImageToMove",
			    [](Flash &) {
				    WritePatchFile("zImage", harness::PseudoBytes(0x100000 + 1, 14));
				    unlink("rd.bin");
			    },
			    "", kEb, 20, 1, {10, 20, 30, 35, 40, 45, 50, 55, 60}, "fail to patch new binaries!!"},
		// A run killed after moving rd.gz's end: the kernel keeps the new bounds
		// until reboot, the directory the old ones. A copy now is not rd.gz.
		RefusalCase{"KernelBoundsDiffer",
			    [](Flash &f) {
				    ASSERT_EQ(QUORMTDModifyPartitionSize("/dev/mtd2", 0x140000, 0x140000), 0);
				    f.before[2] = fakemtd::Contents("/dev/mtd2");
			    },
			    "", kEb, 18, 0, {10, 20},
			    "partition [rd.gz] is 0x00140000 bytes on [/dev/mtd2] but 0x00100000 in the directory; reboot "
			    "before upgrading"},
		// zImage grown over rd.gz's first block, rd.gz not moved yet, and no
		// set with the entries from before: writing either erases the other's bytes.
		RefusalCase{"DirectoryEntriesOverlap", GrownOverNeighbour, "", kEb, 20, 1,
			    {10, 20, 30, 35, 40, 45, 50, 55, 60}, "partitions [zImage] and [rd.gz] would share flash bytes"},
		RefusalCase{"GroupDirectoryEntriesOverlap",
			    [](Flash &f) {
				    GrownOverNeighbour(f);
				    gIsGroupUpdate = 1;
			    },
			    "", kEb, 20, 1, {10, 20, 60}, "partitions [zImage] and [rd.gz] would share flash bytes"},
		// A complete set is the only copy of what an interrupted run may have
		// half written: one that does not fit this flash is neither used nor replaced.
		RefusalCase{"CompleteSetOfOtherFlash", [](Flash &f) { WriteCompleteSet(f, Directory().substr(0, 5 * 256)); },
			    "", kEb, 15, 0, {}, "is not of this flash: 1280 bytes of directory, 1536 expected", true},
		RefusalCase{"CompleteSetOtherNames",
			    [](Flash &f) {
				    std::string mark = Directory();
				    mark.replace(2 * 256, 256, flashtest::FisEntry("rd.bin", 0x140000, 0x100000, 0x90000));
				    WriteCompleteSet(f, mark);
			    },
			    "", kEb, 15, 0, {}, "entry 2 is [rd.bin], the directory has [rd.gz]", true},
		// A mark that does not say which system the set was taken from.
		RefusalCase{"CompleteSetWithoutRecord", [](Flash &f) { WriteCompleteSet(f, Directory(), "", ""); }, "",
			    kEb, 15, 0, {}, "backup set [/tmp/patch/b@ckup] does not say which system it saved", true},
		RefusalCase{"CompleteSetWithoutAFile", [](Flash &f) { WriteCompleteSet(f, Directory(), "/dev/mtd2"); },
			    "", kEb, 15, 0, {}, "[/tmp/patch/b@ckup/mtd_rd.gz] is missing or not 0x00100000 bytes", true},
		RefusalCase{"CompleteMarkIsALink",
			    [](Flash &f) {
				    WriteCompleteSet(f, Directory());
				    WritePatchFile("mark", Directory());
				    fs::remove("b@ckup/complete");
				    fs::create_symlink("../mark", "b@ckup/complete");
			    },
			    "", kEb, 15, 0, {}, "open [/tmp/patch/b@ckup/complete] error: (40) ", true},
		// A set of another unit whose serial number, like this one's, could
		// not be read: the partitions no run writes tell it apart.
		RefusalCase{"CompleteSetOfAnotherUnit", [](Flash &f) { WriteSetOfAnotherUnit(f, "vendor"); }, "", kEb, 15,
			    0, {10},
			    "cannot tell whether backup set [/tmp/patch/b@ckup] is of the installed system: its copy of "
			    "[vendor] differs from the unit's",
			    true},
		RefusalCase{"GroupCompleteSetOfAnotherUnit",
			    [](Flash &f) {
				    WriteSetOfAnotherUnit(f, "RedBoot Config");
				    gIsGroupUpdate = 1;
			    },
			    "", kEb, 15, 0, {10},
			    "cannot tell whether backup set [/tmp/patch/b@ckup] is of the installed system: its copy of "
			    "[RedBoot Config] differs from the unit's",
			    true},
		// A comparison that cannot be made is no pass.
		RefusalCase{"CompleteSetUnitUnreadable",
			    [](Flash &f) {
				    WriteSetOfAnotherUnit(f, nullptr);
				    fakemtd::SetFaults("read /dev/mtd4 * EIO");
			    },
			    "", kEb, 15, 0, {10},
			    "cannot tell whether backup set [/tmp/patch/b@ckup] is of the installed system: its copy of "
			    "[RedBoot Config] cannot be compared with the unit's",
			    true}),
	[](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// A set an interrupted run left goes once a later run ends well, so by then
// every partition that run does not write must hold the set's bytes again,
// not what the interrupted run half wrote. The later patch has no rd.bin.
struct SettleCase {
	const char *name;
	std::function<void()> interrupted; // what the interrupted run left besides its set
	bool group;
	const char *faults; // during the later run
	int err;
	std::vector<std::string> erased; // devices the later run erased
	bool noSerial = false;           // the unit's serial number cannot be read, in both runs
};

void PrintTo(const SettleCase &c, std::ostream *os)
{
	*os << c.name;
}

void HalfWriteRdGz()
{
	fakemtd::Write("/dev/mtd2", harness::PseudoBytes(0x80000, 21) + std::string(0x80000, '\xff'));
}

class SettleTest : public testing::TestWithParam<SettleCase> {};

TEST_P(SettleTest, UnwrittenPartitionsHoldTheSet)
{
	const SettleCase &c = GetParam();
	Flash f = SetUpFlash();
	InstallSystem();
	if (c.noSerial) {
		ASSERT_EQ(unlink("/proc/sys/kernel/quor_serial"), 0);
	}
	{
		// The interrupted run: its set is complete, zImage was being written.
		fakemtd::SetFaults("write /dev/mtd1 * EIO");
		Releaser first;
		ASSERT_EQ(UPDTFlashPartitionSequence(&first.entries, &first.count).err, 20);
		fakemtd::SetFaults("");
		ASSERT_TRUE(fs::exists("b@ckup/complete"));
	}
	if (c.interrupted)
		c.interrupted();
	ASSERT_EQ(unlink("rd.bin"), 0);
	gIsGroupUpdate = c.group ? 1 : 0;
	fakemtd::ClearJournal();
	fakemtd::SetFaults(c.faults);
	harness::LogCapture log("/dev/log");
	Releaser dir;

	UPDTPhaseResult r = UPDTFlashPartitionSequence(&dir.entries, &dir.count);

	fakemtd::SetFaults("");
	EXPECT_EQ(r.err, c.err);
	std::vector<std::string> erased;
	for (const auto &call : fakemtd::Journal())
		if (call.op == "erase" && std::find(erased.begin(), erased.end(), call.device) == erased.end())
			erased.push_back(call.device);
	EXPECT_EQ(erased, c.erased);
	if (r.err == 0) {
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == Padded(f.zImage, 0x100000));
		for (int i : {0, 2, 3, 4})
			EXPECT_TRUE(fakemtd::Contents(kParts[i].device) == f.before[i]) << kParts[i].device << " changed";
		const std::string want = Directory({{"zImage", 300000}});
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd5").substr(0, want.size()) == want) << "directory entries";
		return;
	}
	// The run's roll-back puts back what differs from the set.
	EXPECT_EQ(r.rollBack, 1);
	EXPECT_TRUE(LogContains(log, "UPDTSettleBackup: partition [rd.gz] may be inconsistent, its backup is "
				     "[/tmp/patch/b@ckup/mtd_rd.gz]"));
	ASSERT_EQ(UPDTRollBack(dir.entries, dir.count), 0);
	ExpectUnchanged(f);
}

INSTANTIATE_TEST_SUITE_P(
	FlashSequence, SettleTest,
	testing::Values(SettleCase{"NothingHalfWritten", nullptr, false, "", 0, {"/dev/mtd1"}},
			SettleCase{"RdGzHalfWritten", HalfWriteRdGz, false, "", 0, {"/dev/mtd1", "/dev/mtd2"}},
			// zImage grown into rd.gz's place, which its erase reached; both
			// entries rewritten, the kernel's bounds moved.
			SettleCase{"NeighbourErasedByResize",
				   [] {
					   const std::string rd = fakemtd::Contents("/dev/mtd2");
					   fakemtd::Write("/dev/mtd2", std::string(0x40000, '\xff') + rd.substr(0x40000));
					   ASSERT_EQ(QUORMTDModifyPartitionSize("/dev/mtd1", 0x40000, 0x140000), 0);
					   ASSERT_EQ(QUORMTDModifyPartitionSize("/dev/mtd2", 0x180000, 0xC0000), 0);
					   std::string dir = Directory();
					   dir.replace(256, 512,
						       flashtest::FisEntry("zImage", 0x40000, 0x140000, 0x80000) +
							       flashtest::FisEntry("rd.gz", 0x180000, 0xC0000, 0x90000));
					   fakemtd::Write("/dev/mtd5", dir);
				   },
				   false, "", 0, {"/dev/mtd1", "/dev/mtd2"}},
			SettleCase{"GroupRun", HalfWriteRdGz, true, "", 0, {"/dev/mtd1", "/dev/mtd2"}},
			// Without a serial number the set is still this unit's: its
			// partitions are.
			SettleCase{"NoSerialNumber", HalfWriteRdGz, false, "", 0, {"/dev/mtd1", "/dev/mtd2"}, true},
			SettleCase{"GroupRunNoSerialNumber", HalfWriteRdGz, true, "", 0, {"/dev/mtd1", "/dev/mtd2"}, true},
			SettleCase{"PutBackFails", HalfWriteRdGz, false, "erase /dev/mtd2 * EIO", 20,
				   {"/dev/mtd1", "/dev/mtd2"}}),
	[](const testing::TestParamInfo<SettleCase> &info) { return std::string(info.param.name); });

} // namespace
