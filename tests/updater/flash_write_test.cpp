// Block copies between images and flash devices, the backup of every
// partition and the roll-back from it, on the flash stand-in.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "fakemtd_client.h"
#include "files.h"
#include "flash_write_fixture.h"
#include "log_capture.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_chain_internal.h"
#include "updater_flash_internal.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakemtd::Preload(box);
}

namespace {

using namespace flashfix;
using harness::ReadText;
using harness::WriteText;

constexpr const char *kImage = "/tmp/patch/img";
constexpr uint32_t kDevSize = 0x40000;

bool Exists(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0;
}

enum class Op { Copy, Verify };

struct CopyRow {
	const char *name;
	Op op;
	size_t sourceBytes; // 0: no source file
	int64_t length;
	int block;
	const char *device;
	const char *rule;
	int result;
	const char *message; // logged (anywhere in a line), or nullptr
};

void PrintTo(const CopyRow &row, std::ostream *os)
{
	*os << row.name;
}

const CopyRow kCopyRows[] = {
	{"CopyExact", Op::Copy, 100000, 100000, 0x4000, "/dev/mtd1", "", 0, nullptr},
	{"CopyShortSource", Op::Copy, 100000, 150000, 0x4000, "/dev/mtd1", "", 0,
	 "(UPDTCopyFile) read file [/tmp/patch/img] only 100000 bytes, 150000 bytes needed: (0) "},
	{"CopyShortWrites", Op::Copy, 100000, 100000, 0x4000, "/dev/mtd1", "write /dev/mtd1 * short=999", 0, nullptr},
	{"CopyInterruptedWrite", Op::Copy, 100000, 100000, 0x4000, "/dev/mtd1", "write /dev/mtd1 2 EINTR", 0, nullptr},
	{"CopyWriteError", Op::Copy, 100000, 100000, 0x4000, "/dev/mtd1", "write /dev/mtd1 2 EIO", -1,
	 "(UPDTCopyFile) write file [/dev/mtd1] error: (5) "},
	{"CopyPastDeviceEnd", Op::Copy, kDevSize + 1, kDevSize + 1, 0x4000, "/dev/mtd1", "", -1,
	 "(UPDTCopyFile) write file [/dev/mtd1] error: "},
	{"CopyNoSource", Op::Copy, 0, 100, 0x4000, "/dev/mtd1", "", -1,
	 "(UPDTCopyFile) open [/tmp/patch/img] error: (2) "},
	{"CopyNoDevice", Op::Copy, 100, 100, 0x4000, "/dev/mtd7", "", -1, "(UPDTCopyFile) open [/dev/mtd7] error: (2) "},
	{"CopyDeviceWontOpen", Op::Copy, 100, 100, 0x4000, "/dev/mtd1", "open /dev/mtd1 1 EBUSY", -1,
	 "(UPDTCopyFile) open [/dev/mtd1] error: (16) "},
	{"CopyZeroLength", Op::Copy, 100, 0, 0x4000, "/dev/mtd1", "", -1, nullptr},
	{"CopyZeroBlock", Op::Copy, 100, 100, 0, "/dev/mtd1", "", -1, nullptr},
	{"VerifyEqual", Op::Verify, 100000, 100000, 0x2000, "/dev/mtd1", "", 0, nullptr},
	{"VerifyFlipInThirdBlock", Op::Verify, 100000, 100000, 0x2000, "/dev/mtd1", "read /dev/mtd1 * flip=20000", -1,
	 "(UPDTVerifyFile) compare file [/tmp/patch/img] vs [/dev/mtd1] error at offset 0x16384"},
	{"VerifyFlipPastSource", Op::Verify, 100000, 100000, 0x2000, "/dev/mtd1", "read /dev/mtd1 * flip=100000", 0,
	 nullptr},
	{"VerifyDeviceShorter", Op::Verify, kDevSize + 100, kDevSize + 100, 0x2000, "/dev/mtd1", "", -1,
	 "(UPDTVerifyFile) read file [/dev/mtd1] error: "},
	{"VerifyShortSource", Op::Verify, 100000, 100001, 0x2000, "/dev/mtd1", "", 0,
	 "(UPDTVerifyFile) read file [/tmp/patch/img] only 100000 bytes, 100001 bytes needed: (0) "},
	{"VerifyShortReads", Op::Verify, 100000, 100000, 0x2000, "/dev/mtd1", "read /dev/mtd1 * short=1000", 0, nullptr},
	{"VerifyInterruptedRead", Op::Verify, 100000, 100000, 0x2000, "/dev/mtd1", "read /dev/mtd1 1 EINTR", 0, nullptr},
	{"VerifyReadError", Op::Verify, 100000, 100000, 0x2000, "/dev/mtd1", "read /dev/mtd1 2 EIO", -1,
	 "(UPDTVerifyFile) read file [/dev/mtd1] error: (5) "},
	{"VerifyNoDevice", Op::Verify, 100, 100, 0x2000, "/dev/mtd7", "", -1, "(UPDTVerifyFile) open [/dev/mtd7] error: (2) "},
	{"VerifyZeroLength", Op::Verify, 100, 0, 0x2000, "/dev/mtd1", "", -1, nullptr},
};

class FlashCopy : public testing::TestWithParam<CopyRow> {};

TEST_P(FlashCopy, Blocks)
{
	const CopyRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	fakemtd::Install({{"/dev/mtd1", "zImage", 0x40000, kDevSize, kEb}});
	const std::string image = Pattern(row.sourceBytes, 21);
	if (row.sourceBytes)
		WriteText(kImage, image);
	if (row.op == Op::Verify)
		fakemtd::Write("/dev/mtd1", image.substr(0, kDevSize));
	const std::string before = fakemtd::Contents("/dev/mtd1");
	fakemtd::SetFaults(row.rule);
	gllFlashBytesDone = 7;
	int r = row.op == Op::Copy ? UPDTCopyFile(kImage, row.device, row.length, row.block)
				   : UPDTVerifyFile(kImage, row.device, row.length, row.block);
	fakemtd::SetFaults("");
	EXPECT_EQ(r, row.result);
	if (row.message) {
		EXPECT_EQ(CountLog(log, row.message), 1);
	} else if (row.result != 0) {
		EXPECT_TRUE(log.Entries().empty());
	}
	EXPECT_FALSE(Exists("/dev/mtd7")) << "an open created a device";
	const std::string after = fakemtd::Contents("/dev/mtd1");
	if (row.result == 0) {
		// Every byte moved or compared counts in the progress.
		EXPECT_EQ(gllFlashBytesDone, 7 + row.sourceBytes);
		EXPECT_TRUE(after.compare(0, image.size(), image) == 0);
		EXPECT_EQ(after.find_first_not_of('\xFF', image.size()), std::string::npos);
	} else if (row.op == Op::Verify || row.length == 0 || row.block == 0) {
		EXPECT_TRUE(after == before);
	}
}

INSTANTIATE_TEST_SUITE_P(Table, FlashCopy, testing::ValuesIn(kCopyRows),
			 [](const testing::TestParamInfo<CopyRow> &i) { return std::string(i.param.name); });

// A program started with its standard input closed opens the image as 0.
TEST(FlashCopy, DescriptorZero)
{
	fakemtd::Install({{"/dev/mtd1", "zImage", 0x40000, kDevSize, kEb}});
	const std::string image = Pattern(5000, 22);
	WriteText(kImage, image);
	close(0);
	const int probe = open(kImage, O_RDONLY);
	ASSERT_EQ(probe, 0);
	close(probe);
	EXPECT_EQ(UPDTCopyFile(kImage, "/dev/mtd1", 5000, 0x4000), 0);
	EXPECT_EQ(UPDTVerifyFile(kImage, "/dev/mtd1", 5000, 0x2000), 0);
	EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 left open";
	EXPECT_EQ(fakemtd::Contents("/dev/mtd1").substr(0, 5000), image);
}

// An image that is a FIFO, a link or a second name is neither copied nor
// compared, and nothing waits on it.
TEST(FlashCopy, SourceMustBeAPlainFileOfItsOwn)
{
	struct {
		const char *name;
		void (*make)();
	} cases[] = {
		{"FIFO", [] { ASSERT_EQ(mkfifo(kImage, 0644), 0); }},
		{"link to a terminal", [] { ASSERT_EQ(symlink("/dev/ptmx", kImage), 0); }},
		{"link to an image",
		 [] {
			 WriteText("/tmp/other", Pattern(5000, 23));
			 ASSERT_EQ(symlink("/tmp/other", kImage), 0);
		 }},
		{"second name",
		 [] {
			 WriteText(kImage, Pattern(5000, 23));
			 ASSERT_EQ(link(kImage, "/tmp/other"), 0);
		 }},
	};
	fakemtd::Install({{"/dev/mtd1", "zImage", 0x40000, kDevSize, kEb}});
	const std::string before = fakemtd::Contents("/dev/mtd1");
	for (const auto &c : cases) {
		for (Op op : {Op::Copy, Op::Verify}) {
			SCOPED_TRACE(std::string(c.name) + (op == Op::Copy ? " copy" : " verify"));
			std::filesystem::remove(kImage);
			std::filesystem::remove("/tmp/other");
			std::filesystem::create_directories("/tmp/patch");
			c.make();
			fakemtd::ClearJournal();
			int r = harness::InChildWithin(60, [&] {
				return op == Op::Copy ? -UPDTCopyFile(kImage, "/dev/mtd1", 5000, 0x4000)
						      : -UPDTVerifyFile(kImage, "/dev/mtd1", 5000, 0x2000);
			});
			EXPECT_EQ(r, 1);
			EXPECT_TRUE(fakemtd::Journal().empty()) << "the device was opened";
			EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == before);
		}
	}
}

enum class Before { Nothing, StaleFile, LinkAtName };

struct DumpRow {
	const char *name;
	const char *device;
	Before before;
	const char *rule;
	int result;
};

void PrintTo(const DumpRow &row, std::ostream *os)
{
	*os << row.name;
}

constexpr const char *kDumpFile = "/tmp/patch/dump";
constexpr const char *kVictim = "/tmp/victim";

const DumpRow kDumpRows[] = {
	{"Plain", "/dev/mtd0", Before::Nothing, "", 0},
	{"ReplacesStaleFile", "/dev/mtd0", Before::StaleFile, "", 0},
	{"LinkAtNameNotFollowed", "/dev/mtd0", Before::LinkAtName, "", 0},
	{"ShortReads", "/dev/mtd0", Before::Nothing, "read /dev/mtd0 * short=1000", 0},
	{"InterruptedRead", "/dev/mtd0", Before::Nothing, "read /dev/mtd0 1 EINTR", 0},
	// 16 reads of 16384 bytes and the one that finds the end, then the check's.
	{"FlippedRead", "/dev/mtd0", Before::Nothing, "read /dev/mtd0 5 flip=70000", -1},
	{"FlippedCheckRead", "/dev/mtd0", Before::Nothing, "read /dev/mtd0 22 flip=70000", -1},
	{"ReadError", "/dev/mtd0", Before::Nothing, "read /dev/mtd0 3 EIO", -1},
	{"NoDevice", "/dev/mtd9", Before::Nothing, "", -1},
};

class FlashDump : public testing::TestWithParam<DumpRow> {};

TEST_P(FlashDump, VerifiedCopy)
{
	const DumpRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, kDevSize, kEb}});
	const std::string bytes = Pattern(kDevSize, 31);
	fakemtd::Write("/dev/mtd0", bytes);
	WriteText(kVictim, "victim");
	mkdir(kPatch, 0755);
	if (row.before == Before::StaleFile)
		WriteText(kDumpFile, std::string(kDevSize + 10, 'x'));
	if (row.before == Before::LinkAtName) {
		ASSERT_EQ(symlink(kVictim, kDumpFile), 0);
	}
	fakemtd::SetFaults(row.rule);
	EXPECT_EQ(UPDTDumpDevice(row.device, kDumpFile, 16384), row.result);
	fakemtd::SetFaults("");
	EXPECT_EQ(ReadText(kVictim), "victim");
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == bytes);
	EXPECT_FALSE(Exists("/dev/mtd9"));
	if (row.result == 0) {
		struct stat st;
		ASSERT_EQ(lstat(kDumpFile, &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_mode & 0077, 0u);
		EXPECT_TRUE(ReadText(kDumpFile) == bytes);
	} else {
		EXPECT_FALSE(log.Entries().empty());
	}
}

INSTANTIATE_TEST_SUITE_P(Table, FlashDump, testing::ValuesIn(kDumpRows),
			 [](const testing::TestParamInfo<DumpRow> &i) { return std::string(i.param.name); });

enum class Saved { File, Missing, Link, Fifo };

struct RestoreRow {
	const char *name;
	Saved saved;
	const char *rule;
	int result;
	bool untouched; // the device keeps its bytes: nothing was erased
};

void PrintTo(const RestoreRow &row, std::ostream *os)
{
	*os << row.name;
}

const RestoreRow kRestoreRows[] = {
	{"Plain", Saved::File, "", 0, false},
	{"ShortWrites", Saved::File, "write /dev/mtd0 * short=5000", 0, false},
	{"NoFile", Saved::Missing, "", -1, true},
	{"LinkNotFollowed", Saved::Link, "", -1, true},
	{"FifoNotWaitedOn", Saved::Fifo, "", -1, true},
	{"UnlockFails", Saved::File, "unlock /dev/mtd0 1 EIO", -1, true},
	{"EraseFails", Saved::File, "erase /dev/mtd0 1 EIO", -1, false},
	{"WriteFails", Saved::File, "write /dev/mtd0 2 EIO", -1, false},
	{"ReadBackFlipped", Saved::File, "read /dev/mtd0 1 flip=100", -1, false},
};

class FlashRestore : public testing::TestWithParam<RestoreRow> {};

TEST_P(FlashRestore, EraseWriteCheck)
{
	const RestoreRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, kDevSize, kEb}});
	const std::string old = Pattern(kDevSize, 41);
	fakemtd::Write("/dev/mtd0", old);
	const std::string saved = Pattern(kDevSize, 42);
	mkdir(kPatch, 0755);
	if (row.saved == Saved::File)
		WriteText(kDumpFile, saved);
	if (row.saved == Saved::Link) {
		WriteText(kVictim, saved);
		ASSERT_EQ(symlink(kVictim, kDumpFile), 0);
	}
	if (row.saved == Saved::Fifo) {
		ASSERT_EQ(mkfifo(kDumpFile, 0600), 0);
	}
	fakemtd::ClearJournal();
	fakemtd::SetFaults(row.rule);
	EXPECT_EQ(UPDTRestoreDevice(kDumpFile, "/dev/mtd0", 131072), row.result);
	fakemtd::SetFaults("");
	if (row.untouched) {
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == old) << "erased without a usable copy";
		EXPECT_TRUE(Calls("erase").empty());
	}
	if (row.result != 0) {
		EXPECT_FALSE(log.Entries().empty());
		return;
	}
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == saved);
	// Written over erased flash only: unlock and erase come first.
	std::vector<std::string> ops;
	for (const auto &c : fakemtd::Journal())
		if (c.device == "/dev/mtd0" && (c.op == "unlock" || c.op == "erase" || c.op == "write") &&
		    (ops.empty() || ops.back() != c.op))
			ops.push_back(c.op);
	EXPECT_EQ(ops, std::vector<std::string>({"unlock", "erase", "write"}));
}

INSTANTIATE_TEST_SUITE_P(Table, FlashRestore, testing::ValuesIn(kRestoreRows),
			 [](const testing::TestParamInfo<RestoreRow> &i) { return std::string(i.param.name); });

constexpr const char *kMark = "/tmp/patch/b@ckup/complete";

// The backup of the whole directory, P:30 to P:55 for six partitions.
struct BackupRow {
	const char *name;
	const char *rule;
	int result;
	std::vector<int> progress;
};

void PrintTo(const BackupRow &row, std::ostream *os)
{
	*os << row.name;
}

const BackupRow kBackupRows[] = {
	{"SixPartitions", "", 0, {30, 35, 40, 45, 50, 55}},
	{"FlippedRead", "read /dev/mtd2 1 flip=100", -1, {30, 35}},
	{"ShortReads", "read * * short=4000", 0, {30, 35, 40, 45, 50, 55}},
	{"ReadError", "read /dev/mtd4 1 EIO", -1, {30, 35, 40, 45}},
	{"DeviceWontOpen", "open /dev/mtd3 * EACCES", -1, {30, 35, 40}},
};

class FlashBackup : public testing::TestWithParam<BackupRow> {};

TEST_P(FlashBackup, EveryPartition)
{
	const BackupRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	// Leftovers of an earlier run, and a link that must not be followed.
	WriteText("/tmp/patch/b@ckup/mtd_old", "old");
	WriteText(kVictim, "victim");
	ASSERT_EQ(symlink(kVictim, "/tmp/patch/b@ckup/mtd_zImage"), 0);
	const std::vector<FisDirectoryEntry> dir = Directory();
	fakemtd::ClearJournal();
	fakemtd::SetFaults(row.rule);
	EXPECT_EQ(UPDTBackupOldPartition(dir.data(), static_cast<int>(dir.size())), row.result);
	fakemtd::SetFaults("");
	EXPECT_EQ(fakemtd::ProgressSeen('P'), row.progress);
	EXPECT_FALSE(Exists("/tmp/patch/b@ckup/mtd_old"));
	EXPECT_EQ(ReadText(kVictim), "victim");
	for (const char *op : {"erase", "write", "unlock", "resize", "fismodify"}) {
		EXPECT_TRUE(Calls(op).empty()) << op;
	}
	ExpectFlashAsBefore(before);
	for (size_t i = 0; i < row.progress.size(); ++i) {
		const std::string file = std::string("/tmp/patch/b@ckup/mtd_") + Partitions()[i].name;
		EXPECT_TRUE(ReadText(file) == before[i]) << file;
	}
	if (row.result == 0) {
		EXPECT_EQ(CountLog(log, "szCmd=[/bin/rm -rf /tmp/patch/b@ckup; /bin/mkdir -p /tmp/patch/b@ckup]"), 1);
		// Marked complete last: the system it was taken from and the chain
		// of runs that took it, then the entries as they were saved.
		const std::string entries(reinterpret_cast<const char *>(dir.data()),
					  dir.size() * sizeof(FisDirectoryEntry));
		const std::string mark = ReadText(kMark);
		ASSERT_GT(mark.size(), entries.size());
		const std::string record = mark.substr(0, mark.size() - entries.size());
		EXPECT_TRUE(mark.substr(record.size()) == entries);
		EXPECT_EQ(record.rfind("system=", 0), 0u) << record;
		const std::string token = ReadText(std::string("/tmp/patch/") + UPDT_CHAIN_FILE);
		EXPECT_EQ(token.size(), kUpdtChainTokenLen);
		EXPECT_TRUE(record.ends_with("\nstage=flash backup\nowner=" + token + "\n")) << record;
	} else {
		EXPECT_FALSE(Exists(kMark)) << "an unfinished set marked complete";
	}
}

INSTANTIATE_TEST_SUITE_P(Table, FlashBackup, testing::ValuesIn(kBackupRows),
			 [](const testing::TestParamInfo<BackupRow> &i) { return std::string(i.param.name); });

TEST(FlashBackupInput, Refused)
{
	harness::LogCapture log("/dev/log");
	InstallFlash();
	KeepAll();
	std::vector<FisDirectoryEntry> dir = Directory();
	EXPECT_EQ(UPDTBackupOldPartition(nullptr, 6), -1);
	EXPECT_EQ(UPDTBackupOldPartition(dir.data(), 0), -1);
	EXPECT_EQ(CountLog(log, "): parameter error "), 2);

	// A name no device holds: the entries before it are saved, then -1.
	dir[2] = Entry("rd.bin", 0x240000, 0x200000, 0);
	EXPECT_EQ(UPDTBackupOldPartition(dir.data(), 6), -1);
	EXPECT_EQ(CountLog(log, "): fail to get device path"), 1);
	EXPECT_EQ(fakemtd::ProgressSeen('P'), std::vector<int>({30, 35}));

	// Too long a path is refused, not cut.
	const std::string longDir = "/tmp/" + std::string(250, 'd');
	ASSERT_EQ(mkdir(longDir.c_str(), 0755), 0);
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", longDir.c_str());
	EXPECT_EQ(UPDTBackupOldPartition(Directory().data(), 6), -1);
	EXPECT_TRUE(std::filesystem::is_empty(longDir));
	EXPECT_EQ(fakemtd::ProgressSeen('P'), std::vector<int>({30, 35}));
}

// A complete set left by an interrupted run is the only copy of the old
// flash: the backup neither removes nor replaces it, and it stands for this
// run's backup with the entries it recorded.
TEST(FlashBackupInput, CompleteSetKept)
{
	harness::LogCapture log("/dev/log");
	InstallSystem();
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	const std::vector<FisDirectoryEntry> dir = Directory();
	std::vector<FisDirectoryEntry> live = dir;
	EXPECT_EQ(UPDTFindCompleteBackup(live.data(), 6), 0);
	ASSERT_EQ(UPDTBackupOldPartition(dir.data(), 6), 0);

	// What the interrupted run left: zImage half erased, its entry rewritten.
	fakemtd::Write("/dev/mtd1", std::string(0x80000, '\xFF'));
	live[1] = Entry("zImage", 0x40000, 0x180000, 1000000);
	fakemtd::ClearJournal();
	log.Clear();
	EXPECT_EQ(UPDTBackupOldPartition(live.data(), 6), -1);
	EXPECT_EQ(CountLog(log, "[/tmp/patch/b@ckup] holds a complete backup set: not replaced"), 1);
	EXPECT_TRUE(Calls("read").empty());
	EXPECT_TRUE(fakemtd::ProgressSeen('P').empty());
	for (size_t i = 0; i < Partitions().size(); ++i) {
		const std::string file = std::string("/tmp/patch/b@ckup/mtd_") + Partitions()[i].name;
		EXPECT_TRUE(ReadText(file) == before[i]) << file;
	}

	EXPECT_EQ(UPDTFindCompleteBackup(live.data(), 6), 1);
	EXPECT_EQ(memcmp(live.data(), dir.data(), dir.size() * sizeof(FisDirectoryEntry)), 0);
	EXPECT_EQ(CountLog(log, "reusing the complete backup set [/tmp/patch/b@ckup] of an interrupted run"), 1);

	// Unmarked, the set is an unfinished one: made again from the flash.
	ASSERT_EQ(UPDTRemoveBackupMark(), 0);
	EXPECT_EQ(UPDTFindCompleteBackup(live.data(), 6), 0);
	EXPECT_EQ(UPDTBackupOldPartition(dir.data(), 6), 0);
	EXPECT_TRUE(ReadText("/tmp/patch/b@ckup/mtd_zImage") == fakemtd::Contents("/dev/mtd1"));
	EXPECT_TRUE(Exists(kMark));
}

// A complete set stands for the flash of the system it was taken from, and
// only while that system is installed and the chain of runs that took it
// stands: a set of another build, copied from another unit, or of a chain a
// successful run has ended, is removed for a fresh backup; one whose system
// or chain cannot be told is neither used nor removed.
struct OwnerRow {
	const char *name;
	std::function<void()> since; // what changed after the set was taken
	int found;
	const char *logged;
};

void PrintTo(const OwnerRow &row, std::ostream *os)
{
	*os << row.name;
}

const OwnerRow kOwnerRows[] = {
	{"SameSystem", nullptr, 1, "reusing the complete backup set [/tmp/patch/b@ckup] of an interrupted run"},
	{"OtherBuild", [] { InstallSystem("8100"); }, 0, "backup set [/tmp/patch/b@ckup] of another system removed"},
	{"OtherUnit", [] { InstallSystem("7400", "Q7654321"); }, 0,
	 "backup set [/tmp/patch/b@ckup] of another system removed"},
	{"MarkWithoutRecord",
	 [] {
		 const std::vector<FisDirectoryEntry> dir = Directory();
		 WriteText(kMark, std::string(reinterpret_cast<const char *>(dir.data()),
					      dir.size() * sizeof(FisDirectoryEntry)));
	 },
	 -1, "backup set [/tmp/patch/b@ckup] does not say which system it saved"},
	{"InstalledSystemUnreadable", [] { ASSERT_EQ(unlink("/etc.defaults/VERSION"), 0); }, -1,
	 "cannot tell whether backup set [/tmp/patch/b@ckup] is of the installed system: it cannot be read"},
	{"ChainEnded", [] { UPDTChainEnd(); }, 0, "backup set [/tmp/patch/b@ckup] of a finished run removed"},
	{"AnotherChainStands",
	 [] {
		 UPDTChainEnd();
		 std::string token;
		 ASSERT_TRUE(UPDTChainTake(&token));
	 },
	 0, "backup set [/tmp/patch/b@ckup] of a finished run removed"},
	{"ChainUnreadable", [] { WriteText(std::string("/tmp/patch/") + UPDT_CHAIN_FILE, "short"); }, -1,
	 "/tmp/patch/" UPDT_CHAIN_FILE " cannot be read"},
	// Taken by an updater that named no chain in its mark.
	{"MarkWithoutChain",
	 [] {
		 const std::string mark = ReadText(kMark);
		 const size_t owner = mark.find("\nowner=");
		 ASSERT_NE(owner, std::string::npos);
		 WriteText(kMark, mark.substr(0, owner + 1) + mark.substr(mark.find('\n', owner + 1) + 1));
	 },
	 -1, "backup set [/tmp/patch/b@ckup] does not say which runs of /tmp/patch took it"},
};

class FlashBackupOwner : public testing::TestWithParam<OwnerRow> {};

TEST_P(FlashBackupOwner, UsedOnlyByItsSystem)
{
	const OwnerRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	InstallSystem();
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	const std::vector<FisDirectoryEntry> dir = Directory();
	ASSERT_EQ(UPDTBackupOldPartition(dir.data(), 6), 0);
	// What the flash holds by now: another zImage.
	const std::string zImage = Pattern(0x200000, 77);
	fakemtd::Write("/dev/mtd1", zImage);
	if (row.since)
		row.since();
	std::vector<FisDirectoryEntry> live = dir;
	log.Clear();
	EXPECT_EQ(UPDTFindCompleteBackup(live.data(), 6), row.found);
	EXPECT_TRUE(log.Has(row.logged)) << row.logged;
	switch (row.found) {
	case 1:
		EXPECT_TRUE(ReadText("/tmp/patch/b@ckup/mtd_zImage") == before[1]);
		break;
	case 0:
		EXPECT_FALSE(Exists("/tmp/patch/b@ckup"));
		// The backup is taken afresh, of the flash as it is now.
		EXPECT_EQ(UPDTBackupOldPartition(live.data(), 6), 0);
		EXPECT_TRUE(ReadText("/tmp/patch/b@ckup/mtd_zImage") == zImage);
		break;
	default:
		EXPECT_TRUE(log.Has("backup set [/tmp/patch/b@ckup] is neither used nor replaced"));
		EXPECT_TRUE(Exists(kMark));
		for (size_t i = 0; i < Partitions().size(); ++i) {
			const std::string file = std::string("/tmp/patch/b@ckup/mtd_") + Partitions()[i].name;
			EXPECT_TRUE(ReadText(file) == before[i]) << file;
		}
	}
	ExpectFlashAsBefore({before[0], zImage, before[2], before[3], before[4], before[5]});
}

INSTANTIATE_TEST_SUITE_P(Table, FlashBackupOwner, testing::ValuesIn(kOwnerRows),
			 [](const testing::TestParamInfo<OwnerRow> &i) { return std::string(i.param.name); });

// Before the flash phase writes anything, a set an interrupted run left is
// judged as the flash sequence judges it, and told for this unit's by the
// fixed partitions this run does not write: neither serial number can be read
// here, so the records alone would take a set of any unit of the model.
struct UnitRow {
	const char *name;
	std::function<void(std::vector<std::string> &)> since; // the flash (as bytes too) since the set was taken
	int result;
	const char *logged; // nullptr: no "cannot tell" line
	bool setKept = true;
};

void PrintTo(const UnitRow &row, std::ostream *os)
{
	*os << row.name;
}

constexpr const char *kCannotTell = "cannot tell whether backup set [/tmp/patch/b@ckup] is of the installed system: ";

// Partition i with other bytes than the set's.
void Rewrite(std::vector<std::string> &flash, size_t i, unsigned seed)
{
	fakemtd::Write(Partitions()[i].device, Pattern(Partitions()[i].size, seed));
	flash[i] = fakemtd::Contents(Partitions()[i].device);
}

const UnitRow kUnitRows[] = {
	{"SameUnit", nullptr, 0, nullptr},
	{"VendorOfAnotherUnit", [](std::vector<std::string> &f) { Rewrite(f, 3, 91); }, -1,
	 "its copy of [vendor] differs from the unit's"},
	{"ConfigOfAnotherUnit", [](std::vector<std::string> &f) { Rewrite(f, 4, 92); }, -1,
	 "its copy of [RedBoot Config] differs from the unit's"},
	{"ConfigUnreadable", [](std::vector<std::string> &) { fakemtd::SetFaults("read /dev/mtd4 * EIO"); }, -1,
	 "its copy of [RedBoot Config] cannot be compared with the unit's"},
	// Partitions an interrupted run may have written tell nothing.
	{"WrittenPartitionsDiffer",
	 [](std::vector<std::string> &f) {
		 Rewrite(f, 1, 93);
		 Rewrite(f, 2, 94);
		 std::vector<FisDirectoryEntry> dir = Directory();
		 dir[1] = Entry("zImage", 0x40000, 0x200000, 1000000);
		 fakemtd::Write(kFis, DirectoryBytes(dir, Partitions()[5].size));
		 f[5] = fakemtd::Contents(kFis);
	 },
	 0, nullptr},
	// This run writes vendor from the patch's image.
	{"VendorImageInPatch",
	 [](std::vector<std::string> &f) {
		 Rewrite(f, 3, 95);
		 WriteText("/tmp/patch/vendor", Pattern(0x1000, 96));
	 },
	 0, nullptr},
	// A set of another system goes, as the sequence would take it away.
	{"OtherBuild",
	 [](std::vector<std::string> &f) {
		 InstallSystem("8100");
		 unlink("/proc/sys/kernel/quor_serial");
		 Rewrite(f, 3, 97);
	 },
	 0, nullptr, false},
};

class FlashSetUnit : public testing::TestWithParam<UnitRow> {};

TEST_P(FlashSetUnit, JudgedBeforeAnythingIsWritten)
{
	const UnitRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	InstallSystem();
	ASSERT_EQ(unlink("/proc/sys/kernel/quor_serial"), 0);
	std::vector<std::string> flash = InstallFlash();
	KeepAll();
	ASSERT_EQ(chdir(kPatch), 0);
	const std::vector<FisDirectoryEntry> dir = Directory();
	ASSERT_EQ(UPDTBackupOldPartition(dir.data(), 6), 0);
	const std::string mark = ReadText(kMark);
	ASSERT_NE(mark.find("\nserial=\n"), std::string::npos) << "the set names a unit";
	if (row.since)
		row.since(flash);
	fakemtd::ClearJournal();
	log.Clear();
	EXPECT_EQ(UPDTJudgeBackupSet(), row.result);
	fakemtd::SetFaults("");
	if (row.logged) {
		EXPECT_TRUE(log.Has(std::string(kCannotTell) + row.logged)) << row.logged;
		EXPECT_TRUE(log.Has("backup set [/tmp/patch/b@ckup] is neither used nor replaced"));
	} else {
		EXPECT_EQ(CountLog(log, kCannotTell), 0);
	}
	for (const char *op : {"erase", "write", "unlock", "resize", "fismodify"}) {
		EXPECT_TRUE(Calls(op).empty()) << op;
	}
	ExpectFlashAsBefore(flash);
	EXPECT_EQ(Exists(kMark), row.setKept);
	if (row.setKept) {
		EXPECT_TRUE(ReadText(kMark) == mark);
	}
}

INSTANTIATE_TEST_SUITE_P(Table, FlashSetUnit, testing::ValuesIn(kUnitRows),
			 [](const testing::TestParamInfo<UnitRow> &i) { return std::string(i.param.name); });

// A run that keeps no copy (a group run) lists each partition before it
// writes it, and whole once written; a later run whose patch holds no image
// of one left half written writes nothing. A record that cannot be read is
// no pass.
TEST(FlashUncopiedWrites, CheckedBeforeAnythingIsWritten)
{
	harness::LogCapture log("/dev/log");
	InstallSystem();
	InstallFlash();
	KeepAll(); // a patch without images
	ASSERT_EQ(chdir(kPatch), 0);
	const std::string halfWritten = "[rd.gz] /dev/mtd2 was left half written by a run of /tmp/patch that kept no "
					"copy of it: run it again with a patch that holds its image, nothing is changed";
	const std::string unreadable = "the record of the change in progress cannot be read: nothing is changed";
	EXPECT_EQ(UPDTCheckUncopiedWrites(), 0) << "nothing listed";

	ASSERT_EQ(UPDTNoteUncopiedWrite("/dev/mtd2", false), 0);
	EXPECT_EQ(UPDTCheckUncopiedWrites(), -1) << "listed half written";
	EXPECT_TRUE(log.Has(halfWritten)) << halfWritten;

	ASSERT_EQ(UPDTNoteUncopiedWrite("/dev/mtd2", true), 0);
	EXPECT_EQ(UPDTCheckUncopiedWrites(), 0) << "listed whole";

	ASSERT_EQ(UPDTNoteUncopiedWrite("/dev/mtd2", false), 0);
	WriteText("/etc/quorupdate/change", "");
	log.Clear();
	EXPECT_EQ(UPDTCheckUncopiedWrites(), -1) << "the record cannot be read";
	EXPECT_TRUE(log.Has(unreadable)) << unreadable;
	for (const char *op : {"erase", "write"}) {
		EXPECT_TRUE(Calls(op).empty()) << op;
	}
}

// From a reused set the roll-back erases only the partitions that differ from
// their backups (and puts back every directory entry): a partition that
// still holds its backup is not erased, so a write fault cannot cost it.
TEST(FlashRollBackReused, OnlyWhatDiffers)
{
	harness::LogCapture log("/dev/log");
	InstallSystem();
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	const std::vector<FisDirectoryEntry> dir = Directory();
	ASSERT_EQ(UPDTBackupOldPartition(dir.data(), 6), 0);
	// The interrupted run: rd.gz half written.
	fakemtd::Write("/dev/mtd2", Pattern(0x100000, 78) + std::string(0x100000, '\xFF'));
	std::vector<FisDirectoryEntry> live = dir;
	ASSERT_EQ(UPDTFindCompleteBackup(live.data(), 6), 1);
	PlanImage("zImage", 0x40000, 0x200000, 1000000, 79);
	fakemtd::SetFaults("write /dev/mtd1 * EIO");
	ASSERT_EQ(UPDTDoPatch(live.data(), 6), -1);
	fakemtd::SetFaults("write /dev/mtd0 * EIO; write /dev/mtd3 * EIO; write /dev/mtd4 * EIO; write /dev/mtd5 * EIO");
	fakemtd::ClearJournal();
	log.Clear();
	EXPECT_EQ(UPDTRollBack(live.data(), 6), 0);
	fakemtd::SetFaults("");
	ExpectFlashAsBefore(before);
	std::vector<std::string> erased, entries;
	for (const auto &c : fakemtd::Journal()) {
		if (c.op == "erase" && (erased.empty() || erased.back() != c.device))
			erased.push_back(c.device);
		if (c.op == "fismodify")
			entries.push_back(c.name);
	}
	EXPECT_EQ(erased, std::vector<std::string>({"/dev/mtd1", "/dev/mtd2"}));
	EXPECT_EQ(entries, std::vector<std::string>(
				   {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS directory"}));
	EXPECT_EQ(CountLog(log, "UPDTRollBack: [vendor] holds its backup, not rewritten"), 1);
}

// The roll-back after a written zImage and rd.gz.
struct RollBackRow {
	const char *name;
	const char *rule;
	bool dropZImageBackup;
	bool dropZImageEntry;
	int result;
	const char *message;
	bool rdTouched; // rd.gz resized again by the roll-back
	bool linkZImageBackup; // the backup replaced by a link to its bytes
	bool zErased;          // zImage erased by the roll-back
};

void PrintTo(const RollBackRow &row, std::ostream *os)
{
	*os << row.name;
}

const RollBackRow kRollBackRows[] = {
	{"Restores", "", false, false, 0, "UPDTRollBack: skip recoverying [RedBoot]", true, false, true},
	{"ReadBackFlippedStops", "read /dev/mtd1 1 flip=0", false, false, -1, "compare file [", false, false, true},
	{"EraseFailsStops", "erase /dev/mtd1 1 EIO", false, false, -1, "UPDTRollBack: QUORMTDErasePartition() fail",
	 false, false, true},
	{"UnlockFailsStops", "unlock /dev/mtd1 1 EIO", false, false, -1, "UPDTRollBack: unlock [/dev/mtd1] fail", false,
	 false, false},
	{"ResizeFailsStops", "resize /dev/mtd1 1 EIO", false, false, -1,
	 "UPDTRollBack: QUORMTDModifyPartitionSize() fail", false, false, false},
	{"DirectoryRewriteFailsStops", "fismodify /dev/mtd5 1 EIO", false, false, -1,
	 "UPDTRollBack: QUORMTDModifyFISEntry() fail", false, false, true},
	{"MissingBackupStops", "", true, false, -1, "open [/tmp/patch/b@ckup/mtd_zImage] error: (2) ", false, false,
	 false},
	{"BackupLinkStops", "", true, false, -1, "open [/tmp/patch/b@ckup/mtd_zImage] error: (40) ", false, true, false},
	{"EntryNotInDirectory", "", false, true, -1, "): get idx of partition 1 [zImage] fail", false, false, false},
};

class FlashRollBack : public testing::TestWithParam<RollBackRow> {};

TEST_P(FlashRollBack, FromBackups)
{
	const RollBackRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	PlanImage("zImage", 0x40000, 0x180000, 1000000, 51);
	PlanImage("rd.gz", 0x1C0000, 0x280000, 1000000, 52);
	std::vector<FisDirectoryEntry> dir = Directory();
	ASSERT_EQ(UPDTBackupOldPartition(dir.data(), static_cast<int>(dir.size())), 0);
	ASSERT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), 0);
	const std::string rdWritten = fakemtd::Contents("/dev/mtd2");
	if (row.dropZImageBackup) {
		ASSERT_EQ(rename("/tmp/patch/b@ckup/mtd_zImage", kVictim), 0);
	}
	if (row.linkZImageBackup) {
		ASSERT_EQ(symlink(kVictim, "/tmp/patch/b@ckup/mtd_zImage"), 0);
	}
	if (row.dropZImageEntry)
		dir[1] = Entry("kernel", 0x40000, 0x200000, 0);
	fakemtd::ClearJournal();
	fakemtd::SetFaults(row.rule);
	EXPECT_EQ(UPDTRollBack(dir.data(), static_cast<int>(dir.size())), row.result);
	fakemtd::SetFaults("");
	EXPECT_EQ(CountLog(log, row.message), 1);
	EXPECT_EQ(!Calls("resize", "/dev/mtd2").empty(), row.rdTouched);
	EXPECT_EQ(!Calls("erase", "/dev/mtd1").empty(), row.zErased);
	if (row.result == 0) {
		ExpectFlashAsBefore(before);
		return;
	}
	// The roll-back stopped at zImage: rd.gz stays as the writing left it.
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == rdWritten);
	const std::vector<FisDirectoryEntry> now = ParseDirectory(fakemtd::Contents(kFis));
	ASSERT_EQ(now.size(), 6u);
	EXPECT_EQ(now[2].flash_base, 0x1C0000u);
	EXPECT_EQ(now[2].size, 0x280000u);
}

INSTANTIATE_TEST_SUITE_P(Table, FlashRollBack, testing::ValuesIn(kRollBackRows),
			 [](const testing::TestParamInfo<RollBackRow> &i) { return std::string(i.param.name); });

// The texts of a backup and of the roll-back after two written partitions, in order.
TEST(FlashMessages, BackupAndRollBack)
{
	harness::LogCapture log("/dev/log");
	InstallSystem();
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	PlanImage("zImage", 0x40000, 0x180000, 1000000, 53);
	PlanImage("rd.gz", 0x1C0000, 0x280000, 1000000, 54);
	const std::vector<FisDirectoryEntry> dir = Directory();
	log.Clear();
	ASSERT_EQ(UPDTBackupOldPartition(dir.data(), static_cast<int>(dir.size())), 0);
	std::vector<std::string> want = {"szCmd=[/bin/rm -rf /tmp/patch/b@ckup; /bin/mkdir -p /tmp/patch/b@ckup]"};
	for (const Partition &p : Partitions())
		want.push_back(std::string("UPDTBackupOldPartition(): command=[/bin/dd if=\"") + p.device +
			       "\" of=\"/tmp/patch/b@ckup/mtd_" + p.name + "\" bs=16384]");
	EXPECT_EQ(Messages(log), want);

	ASSERT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), 0);
	log.Clear();
	fakemtd::ClearJournal();
	EXPECT_EQ(UPDTRollBack(dir.data(), static_cast<int>(dir.size())), 0);
	want = {"UPDTRollBack: skip recoverying [RedBoot]",
		"(UPDTRollBack) QUORMTDErasePartition(/dev/mtd1)...",
		"UPDTRollBack(): command=[/bin/dd if=\"/tmp/patch/b@ckup/mtd_zImage\" of=\"/dev/mtd1\" bs=131072]",
		"(UPDTRollBack) QUORMTDErasePartition(/dev/mtd2)...",
		"UPDTRollBack(): command=[/bin/dd if=\"/tmp/patch/b@ckup/mtd_rd.gz\" of=\"/dev/mtd2\" bs=131072]",
		"UPDTRollBack: skip recoverying [vendor]",
		"UPDTRollBack: skip recoverying [RedBoot Config]",
		"UPDTRollBack: skip recoverying [FIS directory]"};
	EXPECT_EQ(Messages(log), want);
	EXPECT_EQ(OpSequence({"resize", "unlock", "erase", "write", "read", "fismodify"}),
		  std::vector<std::string>({"resize /dev/mtd1", "unlock /dev/mtd1", "erase /dev/mtd1", "write /dev/mtd1",
					    "read /dev/mtd1", "fismodify /dev/mtd5", "resize /dev/mtd2", "unlock /dev/mtd2",
					    "erase /dev/mtd2", "write /dev/mtd2", "read /dev/mtd2", "fismodify /dev/mtd5"}));
	ExpectFlashAsBefore(before);
}

// What the roll-back changes after a writing that failed part way: only the
// partitions the writing changed, and those a resize reached into.
enum class Plan { InPlace, ZImageGrows, RdImageMissing, RdNoDevice };

struct ScopeRow {
	const char *name;
	Plan plan;
	const char *writeRule;    // during the writing
	const char *rollBackRule; // during the roll-back
	std::vector<std::string> written; // devices resized, unlocked, erased or written by the writing
	int rollBackResult;
	std::vector<std::string> changed; // the same by the roll-back
	std::vector<std::string> entries; // directory entries it rewrote
	std::vector<std::string> inconsistent; // partitions named as left unrestored
};

void PrintTo(const ScopeRow &row, std::ostream *os)
{
	*os << row.name;
}

const ScopeRow kScopeRows[] = {
	// Refused before the first device call: there is nothing to put back.
	{"RefusedPlan", Plan::RdImageMissing, "", "", {}, 0, {}, {}, {}},
	{"NoDeviceForTheSecond", Plan::RdNoDevice, "", "", {}, 0, {}, {}, {}},
	{"FailsAtSecond", Plan::InPlace, "write /dev/mtd2 * EIO", "", {"/dev/mtd1", "/dev/mtd2"}, 0,
	 {"/dev/mtd1", "/dev/mtd2"}, {"zImage", "rd.gz"}, {}},
	// zImage's new place reaches into rd.gz's old one.
	{"FailsAtFirstOfAMove", Plan::ZImageGrows, "write /dev/mtd1 * EIO", "", {"/dev/mtd1"}, 0,
	 {"/dev/mtd1", "/dev/mtd2"}, {"zImage", "rd.gz"}, {}},
	// The partitions never reached are not erased, so a fault there cannot hurt.
	{"FaultOnAnUntouchedPartition", Plan::InPlace, "write /dev/mtd1 * EIO",
	 "write /dev/mtd2 * EIO; erase /dev/mtd3 * EIO", {"/dev/mtd1"}, 0, {"/dev/mtd1"}, {"zImage"}, {}},
	{"RollBackFails", Plan::InPlace, "write /dev/mtd2 * EIO", "erase /dev/mtd1 1 EIO", {"/dev/mtd1", "/dev/mtd2"},
	 -1, {"/dev/mtd1"}, {}, {"zImage", "rd.gz"}},
	{"RollBackFailsAtSecond", Plan::InPlace, "write /dev/mtd2 * EIO", "write /dev/mtd2 1 EIO",
	 {"/dev/mtd1", "/dev/mtd2"}, -1, {"/dev/mtd1", "/dev/mtd2"}, {"zImage"}, {"rd.gz"}},
};

// Devices resized, unlocked, erased or written, in order, runs folded.
std::vector<std::string> ChangedDevices()
{
	std::vector<std::string> changed;
	for (const auto &c : fakemtd::Journal()) {
		const bool changing = c.op == "resize" || c.op == "unlock" || c.op == "erase" || c.op == "write";
		if (changing && (changed.empty() || changed.back() != c.device))
			changed.push_back(c.device);
	}
	return changed;
}

class FlashRollBackScope : public testing::TestWithParam<ScopeRow> {};

TEST_P(FlashRollBackScope, OnlyWhatTheWritingChanged)
{
	const ScopeRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	switch (row.plan) {
	case Plan::InPlace:
	case Plan::RdNoDevice:
		PlanImage("zImage", 0x40000, 0x200000, 1000000, 61);
		PlanImage("rd.gz", 0x240000, 0x200000, 1000000, 62);
		PlanImage("vendor", 0x440000, 0x80000, 300000, 63);
		break;
	case Plan::ZImageGrows:
		PlanImage("zImage", 0x40000, 0x220000, 0x218000, 64);
		PlanImage("rd.gz", 0x260000, 0x1E0000, 1000000, 65);
		PlanImage("vendor", 0x440000, 0x80000, 300000, 66);
		break;
	case Plan::RdImageMissing:
		PlanImage("zImage", 0x40000, 0x220000, 0x218000, 67);
		PlanImage("rd.gz", 0x260000, 0x1E0000, 1000000, 68);
		ASSERT_EQ(unlink("/tmp/patch/rd.bin"), 0);
		break;
	}
	std::vector<FisDirectoryEntry> dir = Directory();
	ASSERT_EQ(UPDTBackupOldPartition(dir.data(), static_cast<int>(dir.size())), 0);
	if (row.plan == Plan::RdNoDevice)
		gMtdDeviceMap[2].name = "rd.old";
	fakemtd::ClearJournal();
	fakemtd::SetFaults(row.writeRule);
	EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), -1);
	EXPECT_EQ(ChangedDevices(), row.written);
	fakemtd::SetFaults(row.rollBackRule);
	fakemtd::ClearJournal();
	log.Clear();
	EXPECT_EQ(UPDTRollBack(dir.data(), static_cast<int>(dir.size())), row.rollBackResult);
	fakemtd::SetFaults("");

	std::vector<std::string> entries;
	for (const auto &c : fakemtd::Journal())
		if (c.op == "fismodify")
			entries.push_back(c.name);
	EXPECT_EQ(ChangedDevices(), row.changed);
	EXPECT_EQ(entries, row.entries);
	std::vector<std::string> inconsistent;
	for (const std::string &m : Messages(log)) {
		const std::string head = "UPDTRollBack: partition [";
		if (m.rfind(head, 0) != 0)
			continue;
		const std::string part = m.substr(head.size(), m.find(']') - head.size());
		inconsistent.push_back(part);
		EXPECT_EQ(m, head + part + "] may be inconsistent, its backup is [/tmp/patch/b@ckup/mtd_" + part + "]");
	}
	EXPECT_EQ(inconsistent, row.inconsistent);
	if (row.rollBackResult == 0) {
		ExpectFlashAsBefore(before);
	}
	// A partition the writing never reached keeps its bytes whatever happens.
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd3") == before[3]);
}

INSTANTIATE_TEST_SUITE_P(Table, FlashRollBackScope, testing::ValuesIn(kScopeRows),
			 [](const testing::TestParamInfo<ScopeRow> &i) { return std::string(i.param.name); });

TEST(FlashRollBackInput, Refused)
{
	harness::LogCapture log("/dev/log");
	InstallFlash();
	KeepAll();
	const std::vector<FisDirectoryEntry> dir = Directory();
	EXPECT_EQ(UPDTRollBack(nullptr, 6), -1);
	EXPECT_EQ(UPDTRollBack(dir.data(), -1), -1);
	EXPECT_EQ(CountLog(log, "): parameter error "), 2);
	// Nothing was planned: nothing to put back.
	fakemtd::ClearJournal();
	EXPECT_EQ(UPDTRollBack(dir.data(), 6), 0);
	EXPECT_EQ(CountLog(log, "UPDTRollBack: skip recoverying [FIS directory]"), 1);
	EXPECT_TRUE(Calls("resize").empty());
}

} // namespace
