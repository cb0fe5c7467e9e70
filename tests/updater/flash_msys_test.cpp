// The whole-device flash layout on the stand-in's managed partitions: layout
// query, planning against 967 blocks, format and partition, writing with and
// without a re-partition, and the roll-back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fakemtd_client.h"
#include "files.h"
#include "flash_write_fixture.h"
#include "log_capture.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_flash_msys.h"
#include "updater_patch_files.h"

// Each test in this program runs inside the sandbox this hook prepares; the sandbox name is not
// used.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	// fakemtd::Preload is given the box so that the fakemtd calls below (Install, Write, Contents,
	// SetFaults, Journal) have the fake devices to act on.
	fakemtd::Preload(box);
}

namespace {

using flashfix::Calls;
using flashfix::CountLog;
using flashfix::Messages;
using flashfix::OpSequence;
using flashfix::Pattern;

// The erase block of every fake device. Partition sizes are blocks * kUnit, the planner must
// report it in gEraseBlockSize, and every logged dd command uses it as bs=16384.
constexpr uint32_t kUnit = 16384;
// InstallFlash copies this into gszUpdaterDir. Image paths and the b@ckup/ paths the driver logs
// are built under it.
constexpr const char *kPatchDir = "/tmp/patch";

// One managed partition, in the order the driver's table and /dev/mtd0..7 use.
struct Part {
	const char *name;
	const char *file;
	// Size in kUnit blocks. With dataLength 40000, RedBoot holds ceil(40000 / 16384) = 3 blocks of
	// data in its 4, so its balance is 1.
	uint32_t blocks;
	uint32_t dataLength; // bytes written at its start, the rest erased
};

// Balances with every image missing: 1, 3, 3, 0, 0, 0, 6, 7.
const Part kParts[8] = {
	{"RedBoot", "RedBoot.msys", 4, 40000},
	{"zImage", "zImage", 16, 200000},
	{"rd.gz", "rd.bin", 16, 200000},
	{"vendor", "vendor", 2, 20000},
	{"RedBoot Config", "RedBoot Config", 1, 100},
	{"FIS directory", "FIS directory", 1, kUnit},
	{"user", "user.bin", 8, 30000},
	{"extra", "extra.bin", 8, 5000},
};

// Device node of partition i; the index in kParts is also the mtd number.
std::string Dev(int i)
{
	return "/dev/mtd" + std::to_string(i);
}

// Where the planner looks for partition i's image. A test leaves an image out of the patch by
// never writing this file.
std::string ImagePath(int i)
{
	return std::string(kPatchDir) + "/" + kParts[i].file;
}

// Backups are named mtd_ plus the partition name with any space kept, so "RedBoot Config" gives
// "mtd_RedBoot Config". The logged dd commands expect that name inside quotes.
std::string BackupPath(int i)
{
	return std::string(kPatchDir) + "/b@ckup/mtd_" + kParts[i].name;
}

// A snapshot of all eight devices' bytes, taken as the baseline and compared after a write or
// roll-back.
std::vector<std::string> AllContents()
{
	std::vector<std::string> all;
	for (int i = 0; i < 8; ++i)
		all.push_back(fakemtd::Contents(Dev(i)));
	return all;
}

// The eight managed partitions with their data, and the driver's tables.
std::vector<std::string> InstallFlash()
{
	// Partitions sit back to back: each one's offset is the running sum of the sizes before it.
	// RedBoot is at 0, zImage at 4 * 16384, rd.gz at 20 * 16384.
	std::vector<fakemtd::Device> devices;
	uint32_t offset = 0;
	for (int i = 0; i < 8; ++i) {
		devices.push_back({Dev(i), kParts[i].name, offset, kParts[i].blocks * kUnit, kUnit, false, true});
		offset += kParts[i].blocks * kUnit;
	}
	fakemtd::Install(devices);
	// Each partition gets its own pattern (seed 200 + i) over its dataLength, so any misplaced
	// copy shows up. The rest of the device is left as Install made it.
	for (int i = 0; i < 8; ++i)
		if (kParts[i].dataLength)
			fakemtd::Write(Dev(i), Pattern(kParts[i].dataLength, 200 + i));
	// The driver's table is rebuilt from zero on every call, so a test that changed gPatchInfo
	// (such as the long name below) does not affect the next one. Each of the eight partitions is
	// marked required.
	memset(gPatchInfo, 0, sizeof(gPatchInfo));
	for (int i = 0; i < 8; ++i) {
		gPatchInfo[i].part = kParts[i].name;
		gPatchInfo[i].file = kParts[i].file;
		gPatchInfo[i].required = 1;
	}
	gPatchInfoCount = 8;
	// Non-group mode lets a missing image come from its backup. The group-mode row in
	// RefusedBeforeTheFormat shows the refusal otherwise.
	gIsGroupUpdate = 0;
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchDir);
	// The result is ignored because the directory may remain from an earlier test; only
	// FreshFlashWithBackups and FailuresOnTheDevice remove it first.
	mkdir(kPatchDir, 0755);
	return AllContents();
}

std::string AddImage(int i, size_t length)
{
	// Seed 500 + i differs from the flash data's 200 + i, so a written image can be told apart
	// from what the partition held before.
	std::string image = Pattern(length, 500 + i);
	harness::WriteText(ImagePath(i), image);
	return image;
}

// Every partition's backup as the backup step leaves it: the whole device.
void AddBackups(const std::vector<std::string> &contents)
{
	// Each backup is the whole device, erased tail included, so writing it back restores the
	// partition byte for byte.
	for (int i = 0; i < 8; ++i)
		harness::WriteText(BackupPath(i), contents[i]);
}

// Partition i's backup replaced by a link to a file of the same bytes.
void LinkBackup(int i)
{
	// The link points to a file with the same bytes. A refusal in the tests that use it therefore
	// comes from the link itself, not from its content.
	const std::string real = BackupPath(i) + ".real";
	ASSERT_EQ(rename(BackupPath(i).c_str(), real.c_str()), 0);
	ASSERT_EQ(symlink(real.c_str(), BackupPath(i).c_str()), 0);
}

// A fresh flash and patch directory with every partition's backup, but for
// the one missing and the one a link (-1: none); the flash's contents.
std::vector<std::string> FreshFlashWithBackups(int withoutBackup, int linkedBackup)
{
	// Removed first, so no image or backup from an earlier row is left in the patch directory.
	std::filesystem::remove_all(kPatchDir);
	const std::vector<std::string> before = InstallFlash();
	AddBackups(before);
	if (withoutBackup >= 0)
		unlink(BackupPath(withoutBackup).c_str());
	if (linkedBackup >= 0)
		LinkBackup(linkedBackup);
	return before;
}

std::vector<FisDirectoryEntry> ReadLayout()
{
	// The query must report eight entries, one for each managed partition.
	std::vector<FisDirectoryEntry> entries(8);
	EXPECT_EQ(UPDTMSysGetPartitionInfo(entries.data()), 8);
	return entries;
}

// Layout read and images planned, the journal cleared.
std::vector<FisDirectoryEntry> Plan()
{
	// Planning is left out of the journal. Calls and OpSequence then see only the step that
	// follows.
	std::vector<FisDirectoryEntry> entries = ReadLayout();
	EXPECT_EQ(UPDTMSysInitPatchInfo(entries.data(), 8), 0);
	fakemtd::ClearJournal();
	return entries;
}

// Each device's current size in blocks, or "none" when its node is gone. Used to check the layout
// a format or roll-back leaves, such as 4,16,16,2,1,1,8,8 as installed.
std::vector<std::string> Sizes()
{
	std::vector<std::string> out;
	for (int i = 0; i < 8; ++i) {
		struct stat st;
		out.push_back(stat(Dev(i).c_str(), &st) == 0 ? std::to_string(st.st_size / kUnit) : "none");
	}
	return out;
}

// An exact match of a whole log message, not a prefix.
bool Has(const std::vector<std::string> &messages, const std::string &text)
{
	for (const auto &m : messages)
		if (m == text)
			return true;
	return false;
}

std::string Joined(const std::vector<std::string> &v)
{
	std::string out;
	for (const auto &s : v)
		out += s + "\n";
	return out;
}

// Every line of want among messages; the missing ones and all messages otherwise.
template <typename Lines>
::testing::AssertionResult HasAll(const std::vector<std::string> &messages, const Lines &want)
{
	// Generic over Lines so a vector of strings or of C strings can be passed; each line is turned
	// into a std::string before it is compared.
	std::string missing;
	for (const auto &line : want)
		if (!Has(messages, line))
			missing += std::string(line) + "\n";
	if (missing.empty())
		return ::testing::AssertionSuccess();
	return ::testing::AssertionFailure() << "missing:\n" << missing << "among:\n" << Joined(messages);
}

TEST(MSysLayout, EntriesFromTheQuery)
{
	InstallFlash();
	// The entry's name comes from the driver's table, not from the device. A 16-byte name field
	// keeps 15 characters and a terminator, giving "a-partition-nam".
	gPatchInfo[7].part = "a-partition-name-too-long";
	std::vector<FisDirectoryEntry> entries(8);
	// Every byte starts as 0x5A, so mem_base and rest[219] reading 0 show that the query clears
	// those fields itself.
	memset(entries.data(), 0x5A, entries.size() * sizeof(FisDirectoryEntry));
	ASSERT_EQ(UPDTMSysGetPartitionInfo(entries.data()), 8);
	uint32_t base = 0;
	for (int i = 0; i < 8; ++i) {
		SCOPED_TRACE(i);
		const FisDirectoryEntry &e = entries[i];
		EXPECT_EQ(std::string(e.name, strnlen(e.name, 16)), i == 7 ? "a-partition-nam" : kParts[i].name);
		EXPECT_EQ(e.flash_base, base);
		EXPECT_EQ(e.size, kParts[i].blocks * kUnit);
		EXPECT_EQ(e.data_length, kParts[i].dataLength);
		EXPECT_EQ(e.mem_base, 0u);
		EXPECT_EQ(e.rest[219], 0);
		base += e.size;
	}
	// The layout of all eight partitions comes from one getlayout call on /dev/mtd0.
	auto queries = Calls("getlayout", "/dev/mtd0");
	ASSERT_EQ(queries.size(), 1u);
	EXPECT_EQ(queries[0].result, 0);
}

TEST(MSysLayout, QueryFailures)
{
	struct Row {
		const char *rule;
		const char *message;
	} rows[] = {
		{"open /dev/mtd0 1 EACCES", "UPDTMSysGetPartitionInfo(): fail to open /dev/mtd0, errno = 13"},
		{"getlayout * * EIO", "UPDTMSysGetPartitionInfo(): fail to get partition information, errno = 5"},
	};
	// The errno in each expected message is the rule's: EACCES is 13 and EIO is 5.
	for (const auto &row : rows) {
		SCOPED_TRACE(row.rule);
		InstallFlash();
		harness::LogCapture log("/dev/log");
		fakemtd::SetFaults(row.rule);
		FisDirectoryEntry entries[8];
		EXPECT_EQ(UPDTMSysGetPartitionInfo(entries), -1);
		EXPECT_EQ(Messages(log), std::vector<std::string>{row.message});
	}
	fakemtd::SetFaults("");
	harness::LogCapture log("/dev/log");
	// A null table is refused with its own message; no earlier row's fault rule is still set.
	EXPECT_EQ(UPDTMSysGetPartitionInfo(nullptr), -1);
	EXPECT_EQ(Messages(log), std::vector<std::string>{"UPDTMSysGetPartitionInfo(): parameter error"});
}

// Entries of 16 blocks each with the given data lengths.
std::vector<FisDirectoryEntry> Entries(const std::vector<uint32_t> &dataLengths)
{
	// Entries are 16 blocks each at i * 16 * kUnit, apart from the installed flash, so zImage's
	// entry starts at 0x40000 as PATCHINFO logs it. Only the data lengths change between rows.
	std::vector<FisDirectoryEntry> entries;
	for (size_t i = 0; i < dataLengths.size(); ++i)
		entries.push_back(flashfix::Entry(kParts[i].name, i * 16 * kUnit, 16 * kUnit, dataLengths[i]));
	return entries;
}

struct PlanRow {
	const char *name;
	std::vector<int64_t> images; // bytes of image i; -1: not in the patch
	std::vector<uint32_t> dataLengths;
	int result;
	int total; // the blocks logged when refused
};

void PrintTo(const PlanRow &row, std::ostream *os)
{
	*os << row.name;
}

// Marks an image left out of the patch.
constexpr int64_t kNone = -1;
// Limit 967 blocks. Row one: 960 blocks, then 1, 1, 1, 1, 1, 1, 1 gives 967 and fits. Adding one
// byte to the first gives 961, total 968, refused. Images of 960 * kUnit, six of 1 byte and kUnit
// give 967; kUnit + 1 needs 2 blocks, total 968. In the mix, the missing zImage counts its data
// length kUnit + 1 as 2 blocks: 960 + 2 + 6 = 968.
const PlanRow kPlanRows[] = {
	{"MissingImagesCountTheirData", {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
	 {960 * kUnit, kUnit, kUnit, kUnit, 1, 1, kUnit - 1, 1}, 0, 0},
	{"MissingImagesOneBlockOver", {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
	 {960 * kUnit + 1, kUnit, kUnit, kUnit, 1, 1, kUnit - 1, 1}, -1, 968},
	{"ImagesOf967Blocks", {960 * kUnit, 1, 1, 1, 1, 1, 1, kUnit}, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
	{"ImagesOf968Blocks", {960 * kUnit, 1, 1, 1, 1, 1, 1, kUnit + 1}, {0, 0, 0, 0, 0, 0, 0, 0}, -1, 968},
	{"MixOf968Blocks", {960 * kUnit, kNone, 1, 1, 1, 1, 1, 1}, {0, kUnit + 1, 0, 0, 0, 0, 0, 0}, -1, 968},
};

class MSysPlan : public testing::TestWithParam<PlanRow> {};

TEST_P(MSysPlan, CountsBlocksAgainstTheFixedLimit)
{
	const PlanRow &row = GetParam();
	InstallFlash();
	for (int i = 0; i < 8; ++i)
		if (row.images[i] >= 0)
			AddImage(i, static_cast<size_t>(row.images[i]));
	std::vector<FisDirectoryEntry> entries = Entries(row.dataLengths);
	harness::LogCapture log("/dev/log");
	// Cleared first so the check below shows that the planner itself sets the erase size.
	gEraseBlockSize = 0;
	EXPECT_EQ(UPDTMSysInitPatchInfo(entries.data(), 8), row.result);
	EXPECT_EQ(gEraseBlockSize, kUnit);
	std::vector<std::string> messages = Messages(log);
	ASSERT_FALSE(messages.empty());
	EXPECT_EQ(messages[0], "Available flash units = 967 blocks, eraseblock = 16384 bytes");
	const std::string refusal = "UPDTMSysInitPatchInfo(): the binary size exceeds flash size limit(total = " +
				    std::to_string(row.total) + " blocks)";
	EXPECT_EQ(Has(messages, refusal), row.result != 0) << Joined(messages);
	for (int i = 0; i < 8; ++i) {
		SCOPED_TRACE(i);
		const PATCHINFO &p = gPatchInfo[i];
		const bool present = row.images[i] >= 0;
		// A present image counts its file's bytes; a missing one counts the entry's data length.
		const uint64_t bytes = present ? static_cast<uint64_t>(row.images[i]) : row.dataLengths[i];
		EXPECT_EQ(p.datalen, bytes);
		EXPECT_EQ(p.size, 16 * kUnit);
		EXPECT_EQ(p.start, i * 16 * kUnit);
		// Balances may go negative in the plan. For 960 * kUnit the balance is 16 - 960 = -944,
		// yet the row is refused only when the total passes 967.
		EXPECT_EQ(p.balance, 16 - static_cast<int32_t>((bytes + kUnit - 1) / kUnit));
		EXPECT_EQ(p.delta, 0);
		EXPECT_EQ(p.fneedupdate, present ? 1 : 0);
		EXPECT_EQ(Has(messages, std::string("UPDTMSysInitPatchInfo(): file [") + kParts[i].file +
						"] not included in the patch package "),
			  !present);
	}
}

// Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Rows, MSysPlan, testing::ValuesIn(kPlanRows),
			 [](const testing::TestParamInfo<PlanRow> &info) { return std::string(info.param.name); });

TEST(MSysPlanEdges, OneByteOverABlockTakesTwo)
{
	InstallFlash();
	// 16385 bytes need 2 blocks (balance 14). Exactly 16384 bytes need 1 (balance 15). The log
	// prints the length as 0x4001 and 0x4000.
	AddImage(1, kUnit + 1);
	AddImage(2, kUnit);
	std::vector<FisDirectoryEntry> entries = Entries({0, 0, 0, 0, 0, 0, 0, 0});
	harness::LogCapture log("/dev/log");
	ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), 8), 0);
	EXPECT_EQ(gPatchInfo[1].balance, 14);
	EXPECT_EQ(gPatchInfo[2].balance, 15);
	EXPECT_TRUE(log.Has("PATCHINFO: partition[zImage] file[zImage] start = [0x00040000] size[0x262144] "
			    "datalen=[0x00004001] nblock[2] balance[14] fneedupdate[1]"));
	EXPECT_TRUE(log.Has("PATCHINFO: partition[rd.gz] file[rd.bin] start = [0x00080000] size[0x262144] "
			    "datalen=[0x00004000] nblock[1] balance[15] fneedupdate[1]"));
}

TEST(MSysPlanEdges, ParameterErrors)
{
	InstallFlash();
	std::vector<FisDirectoryEntry> entries = Entries({0, 0, 0, 0, 0, 0, 0, 0});
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTMSysInitPatchInfo(nullptr, 8), -1);
	EXPECT_EQ(UPDTMSysInitPatchInfo(entries.data(), 0), -1);
	// Entries go by position: seven cannot plan eight images.
	EXPECT_EQ(UPDTMSysInitPatchInfo(entries.data(), 7), -1);
	// Three refusals, each with the same message and its trailing space.
	EXPECT_EQ(Messages(log), std::vector<std::string>(3, "UPDTMSysInitPatchInfo(): parameter error "));
}

TEST(MSysFormat, FormatsThenSendsTheCounts)
{
	InstallFlash();
	fakemtd::ClearJournal();
	const uint32_t counts[8] = {4, 18, 16, 2, 1, 1, 7, 7};
	// The counts sum to 56 blocks, yet the format is sent 967 units, as the first assertion on
	// formats checks. The partition request carries the counts comma-joined in its name field.
	ASSERT_EQ(UPDTMSysFormat(counts, 8), 0);
	EXPECT_EQ(OpSequence({"open", "format", "partition"}),
		  (std::vector<std::string>{"open /dev/mtd0", "format /dev/mtd0", "partition /dev/mtd0"}));
	auto formats = Calls("format");
	ASSERT_EQ(formats.size(), 1u);
	EXPECT_EQ(formats[0].a, 967u);
	auto partitions = Calls("partition");
	ASSERT_EQ(partitions.size(), 1u);
	EXPECT_EQ(partitions[0].name, "4,18,16,2,1,1,7,7");
	EXPECT_EQ(Sizes(), (std::vector<std::string>{"4", "18", "16", "2", "1", "1", "7", "7"}));
}

TEST(MSysFormat, Failures)
{
	const uint32_t counts[8] = {4, 18, 16, 2, 1, 1, 7, 7};
	// 900 + 18 + 16 + 2 + 1 + 1 + 7 + 23 = 968, one over the 967 limit, refused before the device
	// is opened.
	const uint32_t tooMany[8] = {900, 18, 16, 2, 1, 1, 7, 23}; // 968
	struct Row {
		const char *name;
		const uint32_t *counts;
		int count;
		const char *rule;
		std::vector<std::string> ops; // open, format and partition calls
		const char *message;
	} rows[] = {
		{"seven counts", counts, 7, "", {}, "UPDTMSysFormat(): parameter error"},
		{"no counts", nullptr, 8, "", {}, "UPDTMSysFormat(): parameter error"},
		{"more than the device holds", tooMany, 8, "", {}, "UPDTMSysFormat(): parameter error"},
		{"open refused", counts, 8, "open /dev/mtd0 1 EACCES", {"open /dev/mtd0"},
		 "UPDTMSysFormat(): failed to open /dev/mtd0, errno = 13"},
		{"format refused", counts, 8, "format * * EIO", {"open /dev/mtd0", "format /dev/mtd0"},
		 "UPDTMSysFormat(): failed to format, errno = 5"},
		{"partition refused", counts, 8, "partition * * EINVAL",
		 {"open /dev/mtd0", "format /dev/mtd0", "partition /dev/mtd0"},
		 "UPDTMSysFormat(): failed to partition, errno = 22"},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		InstallFlash();
		fakemtd::SetFaults(row.rule);
		fakemtd::ClearJournal();
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTMSysFormat(row.counts, row.count), -1);
		EXPECT_EQ(Messages(log), std::vector<std::string>{row.message});
		EXPECT_EQ(OpSequence({"open", "format", "partition"}), row.ops);
		// The installed layout is expected after every row, whichever step the rule refused.
		EXPECT_EQ(Sizes(), (std::vector<std::string>{"4", "16", "16", "2", "1", "1", "8", "8"}));
	}
}

// zImage's 100000 bytes take 7 of 16 blocks and vendor's image fills its 2 exactly, so no balance
// goes negative and nothing is re-partitioned. Progress is 65 + 5 * index: zImage at 1 gives 70,
// vendor at 3 gives 80.
TEST(MSysPatch, WritesOnlyThePlannedImagesInPlace)
{
	const std::vector<std::string> before = InstallFlash();
	const std::string zImage = AddImage(1, 100000);
	const std::string vendor = AddImage(3, 2 * kUnit);
	std::vector<FisDirectoryEntry> entries = Plan();
	harness::LogCapture log("/dev/log");
	int repartitioned = 0;
	ASSERT_EQ(UPDTMSysDoPatch(entries.data(), 8, &repartitioned), 0);
	EXPECT_EQ(repartitioned, 0);
	EXPECT_TRUE(Calls("format").empty());
	EXPECT_TRUE(Calls("partition").empty());
	EXPECT_EQ(OpSequence({"write"}), (std::vector<std::string>{"write /dev/mtd1", "write /dev/mtd3"}));
	// The positions count the skipped images too.
	EXPECT_EQ(fakemtd::ProgressSeen('P'), (std::vector<int>{70, 80}));
	const std::vector<std::string> after = AllContents();
	for (int i = 0; i < 8; ++i) {
		SCOPED_TRACE(i);
		std::string want = before[i];
		// The image is shorter than the old data; the old bytes after it are kept.
		if (i == 1)
			want.replace(0, zImage.size(), zImage); // dd leaves the rest
		// A 2-block image in a 2-block partition replaces all of it.
		if (i == 3)
			want = vendor;
		EXPECT_TRUE(after[i] == want);
	}
	const std::vector<std::string> messages = Messages(log);
	EXPECT_TRUE(HasAll(messages, std::vector<std::string>{
					     "UPDTMSysDoPatch: skip updating [RedBoot]", "UPDTMSysDoPatch: skip updating [extra]",
					     "szCmd=[/bin/dd if=\"/tmp/patch/zImage\" of=\"/dev/mtd1\" bs=16384]",
					     "UPDTMSysDoPatch: Finish updating [zImage]",
					     "szCmd=[/bin/dd if=\"/tmp/patch/vendor\" of=\"/dev/mtd3\" bs=16384]",
					     "UPDTMSysDoPatch: Finish updating [vendor]"}));
	// The six partitions without an image are each skipped once.
	EXPECT_EQ(CountLog(log, "skip updating"), 6);
}

// An image swapped for a shorter one after the patch files' check: what the
// check kept is planned for and written.
TEST(MSysPatch, WritesTheImageTheCheckKept)
{
	InstallFlash();
	const std::string zImage = AddImage(1, 100000);
	// The check opens the run's files and keeps them. The swap below happens after it.
	ASSERT_EQ(UPDTCheckPatchFiles(0), UPDT_OK);
	// The checked file goes outside the patch directory, and a 1000-byte file takes its name.
	// Flash must still get the 100000 bytes that were checked.
	ASSERT_EQ(rename(ImagePath(1).c_str(), (std::string(kPatchDir) + ".aside").c_str()), 0);
	harness::WriteText(ImagePath(1), Pattern(1000, 900));
	std::vector<FisDirectoryEntry> entries = Plan();
	int repartitioned = 0;

	ASSERT_EQ(UPDTMSysDoPatch(entries.data(), 8, &repartitioned), 0);

	EXPECT_TRUE(fakemtd::Contents(Dev(1)).substr(0, zImage.size()) == zImage);
}

TEST(MSysPatch, RepartitionWritesEveryPartitionMissingImagesFromBackups)
{
	const std::vector<std::string> before = InstallFlash();
	AddBackups(before);
	// 18 blocks into a partition of 16: two blocks come from the richest
	// movable partitions, extra (balance 7) first, then user on the tie.
	const std::string zImage = AddImage(1, 18 * kUnit - 100);
	std::vector<FisDirectoryEntry> entries = Plan();
	// 18 * kUnit - 100 bytes take 18 blocks in a 16-block partition: 16 - 18 = -2.
	ASSERT_EQ(gPatchInfo[1].balance, -2);
	harness::LogCapture log("/dev/log");
	int repartitioned = 0;
	ASSERT_EQ(UPDTMSysDoPatch(entries.data(), 8, &repartitioned), 0);
	EXPECT_EQ(repartitioned, 1);
	std::vector<std::string> want = {"format /dev/mtd0", "partition /dev/mtd0"};
	for (int i = 0; i < 8; ++i)
		want.push_back("write " + Dev(i));
	EXPECT_EQ(OpSequence({"format", "partition", "write"}), want);
	ASSERT_EQ(Calls("format").size(), 1u);
	EXPECT_EQ(Calls("format")[0].a, 967u);
	ASSERT_EQ(Calls("partition").size(), 1u);
	// The partition sizes still sum to 56: zImage grows by 2, and user and extra lose one each.
	EXPECT_EQ(Calls("partition")[0].name, "4,18,16,2,1,1,7,7");
	// With a re-partition every image position is written, so all eight steps 65..100 appear.
	EXPECT_EQ(fakemtd::ProgressSeen('P'), (std::vector<int>{65, 70, 75, 80, 85, 90, 95, 100}));
	const std::vector<std::string> after = AllContents();
	for (int i = 0; i < 8; ++i) {
		SCOPED_TRACE(i);
		// zImage's partition is now 18 blocks, and the 100 bytes after the image are expected as
		// 0xFF.
		std::string want = i == 1 ? zImage + std::string(100, '\xFF') : before[i];
		if (i >= 6)
			want = before[i].substr(0, 7 * kUnit); // the erased end did not fit
		EXPECT_TRUE(after[i] == want);
	}
	const std::vector<std::string> messages = Messages(log);
	EXPECT_TRUE(HasAll(messages, std::vector<std::string>{
					     "UPDTMSysDoPatch(): NEED RE-PARTITION!!",
					     "szCmd=[/bin/dd if=\"/tmp/patch/b@ckup/mtd_RedBoot\" of=\"/dev/mtd0\" bs=16384]",
					     "szCmd=[/bin/dd if=\"/tmp/patch/zImage\" of=\"/dev/mtd1\" bs=16384]",
					     "szCmd=[/bin/dd if=\"/tmp/patch/b@ckup/mtd_RedBoot Config\" of=\"/dev/mtd4\" bs=16384]",
					     "UPDTMSysDoPatch: Finish updating [extra]"}));
	// After a re-partition no partition is skipped.
	EXPECT_EQ(CountLog(log, "skip updating"), 0);
}

// Each refusal comes before the format: the flash stays as it was.
TEST(MSysPatch, RefusedBeforeTheFormat)
{
	struct Row {
		const char *name;
		int group;
		std::vector<int> images;  // blocks of image i (0: none)
		int withoutBackup;        // partition whose backup is missing, or -1
		int count;                // gPatchInfoCount
		std::vector<std::string> messages; // besides "NEED RE-PARTITION!!"
		int linkedBackup = -1;    // partition whose backup is a link, or -1
	} rows[] = {
		{"group mode without every image", 1, {0, 18, 0, 0, 0, 0, 0, 0}, -1, 8,
		 {"UPDTMSysDoPatch(): failed to update. [RedBoot.msys] does not exist"}},
		{"no image and no backup", 0, {0, 18, 0, 0, 0, 0, 0, 0}, 2, 8,
		 {"UPDTMSysDoPatch(): failed to update. [/tmp/patch/b@ckup/mtd_rd.gz] does not exist"}},
		// A fixed partition takes blocks in the plan but is never grown.
		{"fixed partition outgrown", 0, {0, 0, 0, 3, 0, 0, 0, 0}, -1, 8,
		 {"UPDTMSysDoPatch(): [/tmp/patch/vendor] does not fit partition [vendor]",
		  "UPDTMSysDoPatch(): fail to resize"}},
		{"seven images", 0, {0, 18, 0, 0, 0, 0, 0}, -1, 7, {"UPDTMSysDoPatch(): fail to resize"}},
		// The copy would refuse the link only after the format.
		{"backup a link", 0, {0, 18, 0, 0, 0, 0, 0, 0}, -1, 8,
		 {"UPDTMSysDoPatch(): failed to update. [/tmp/patch/b@ckup/mtd_vendor] does not exist"}, 3},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		const std::vector<std::string> before = FreshFlashWithBackups(row.withoutBackup, row.linkedBackup);
		for (size_t i = 0; i < row.images.size(); ++i)
			if (row.images[i])
				AddImage(static_cast<int>(i), row.images[i] * kUnit);
		// Set after FreshFlashWithBackups, which resets it to 8, and before planning, so the plan
		// and the patch both see it.
		gPatchInfoCount = row.count;
		std::vector<FisDirectoryEntry> entries = ReadLayout();
		ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), 8), 0);
		fakemtd::ClearJournal();
		// Group mode is set only for the patch step; planning ran in the default mode.
		gIsGroupUpdate = row.group;
		harness::LogCapture log("/dev/log");
		int repartitioned = 0;
		EXPECT_EQ(UPDTMSysDoPatch(entries.data(), 8, &repartitioned), -1);
		EXPECT_EQ(repartitioned, 0);
		std::vector<std::string> want = {"UPDTMSysDoPatch(): NEED RE-PARTITION!!"};
		want.insert(want.end(), row.messages.begin(), row.messages.end());
		EXPECT_EQ(Messages(log), want);
		// No open, format, partition or write reached a device, and every byte is as before.
		EXPECT_EQ(OpSequence({"open", "format", "partition", "write"}), std::vector<std::string>{});
		EXPECT_TRUE(AllContents() == before);
	}
	// Reset so later tests run in non-group mode again.
	gIsGroupUpdate = 0;
}

// Each failure, then the run's roll-back with the flag it left: once the
// format went through, the old layout is formatted back.
TEST(MSysPatch, FailuresOnTheDevice)
{
	const std::vector<std::string> reformat = {"format /dev/mtd0", "partition /dev/mtd0"};
	struct Row {
		const char *rule;
		int repartitioned;
		std::vector<int> progress;
		std::vector<std::string> messages; // besides "NEED RE-PARTITION!!" and the writes' lines
		std::vector<std::string> rollBackOps; // format and partition calls of the roll-back
	} rows[] = {
		{"format * * EIO", 0, {},
		 {"UPDTMSysFormat(): failed to format, errno = 5", "UPDTMSysDoPatch(): fail to resize"}, {}},
		// The format erased the old layout before the partition request failed.
		{"partition * * EIO", 1, {},
		 {"UPDTMSysFormat(): failed to partition, errno = 5", "UPDTMSysDoPatch(): fail to resize"}, reformat},
		{"write /dev/mtd3 * EIO", 1, {65, 70, 75},
		 {"(UPDTMSysDoPatch) write file [/dev/mtd3] error: (5) Input/output error."}, reformat},
		{"read /dev/mtd2 * flip=9", 1, {65, 70},
		 {"(UPDTMSysDoPatch) compare file [/tmp/patch/rd.bin] vs [/dev/mtd2] error at offset 0x0"}, reformat},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.rule);
		std::filesystem::remove_all(kPatchDir);
		const std::vector<std::string> before = InstallFlash();
		AddBackups(before);
		// An 18-block zImage (balance -2) forces the re-partition. The 3-block rd.bin is written
		// after it, and the write and compare rules act on that image.
		AddImage(1, 18 * kUnit);
		AddImage(2, 3 * kUnit);
		std::vector<FisDirectoryEntry> entries = Plan();
		fakemtd::SetFaults(row.rule);
		harness::LogCapture log("/dev/log");
		int repartitioned = 0;
		EXPECT_EQ(UPDTMSysDoPatch(entries.data(), 8, &repartitioned), -1);
		// The flag is 0 when the format itself failed and 1 once the format went through, even if
		// a later step failed.
		EXPECT_EQ(repartitioned, row.repartitioned);
		// The write to mtd3 fails after mtd0..2 (65, 70, 75). The rd.bin compare fails after two
		// writes (65, 70).
		EXPECT_EQ(fakemtd::ProgressSeen('P'), row.progress);
		const std::vector<std::string> messages = Messages(log);
		EXPECT_TRUE(HasAll(messages, row.messages));
		EXPECT_EQ(messages.back(), row.messages.back());

		// Faults are cleared so the roll-back runs on a working device, and the journal holds only
		// its calls.
		fakemtd::SetFaults("");
		fakemtd::ClearJournal();
		EXPECT_EQ(UPDTMSysRollBack(entries.data(), 8, repartitioned), 0);
		EXPECT_EQ(OpSequence({"format", "partition"}), row.rollBackOps);
		if (!row.rollBackOps.empty()) {
			ASSERT_EQ(Calls("partition").size(), 1u);
			// The roll-back formats back to the layout as installed.
			EXPECT_EQ(Calls("partition")[0].name, "4,16,16,2,1,1,8,8");
		}
		EXPECT_EQ(Sizes(), (std::vector<std::string>{"4", "16", "16", "2", "1", "1", "8", "8"}));
		EXPECT_TRUE(AllContents() == before);
	}
}

TEST(MSysPatch, ParameterErrors)
{
	InstallFlash();
	std::vector<FisDirectoryEntry> entries = Plan();
	harness::LogCapture log("/dev/log");
	int flag = 0;
	EXPECT_EQ(UPDTMSysDoPatch(nullptr, 8, &flag), -1);
	EXPECT_EQ(UPDTMSysDoPatch(entries.data(), 0, &flag), -1);
	EXPECT_EQ(UPDTMSysDoPatch(entries.data(), 7, &flag), -1);
	EXPECT_EQ(UPDTMSysDoPatch(entries.data(), 8, nullptr), -1);
	EXPECT_EQ(UPDTMSysRollBack(nullptr, 8, 0), -1);
	EXPECT_EQ(UPDTMSysRollBack(entries.data(), -1, 0), -1);
	gPatchInfoCount = 4; // four images roll back in place, but a format needs all eight sizes
	EXPECT_EQ(UPDTMSysRollBack(entries.data(), 4, 1), -1);
	std::vector<std::string> want(4, "UPDTMSysDoPatch(): parameter error ");
	want.insert(want.end(), 3, "UPDTMSysRollBack(): parameter error ");
	EXPECT_EQ(Messages(log), want);
	// Every refusal came before any device call.
	EXPECT_TRUE(fakemtd::Journal().empty());
}

// A flag already set (in and out) writes every partition, the missing images
// from their backups, without a new format.
TEST(MSysPatch, FlagAlreadySetWritesEveryPartition)
{
	const std::vector<std::string> before = InstallFlash();
	AddBackups(before);
	const std::string zImage = AddImage(1, 100000);
	std::vector<FisDirectoryEntry> entries = Plan();
	// A flag of 1 on entry takes the re-partition path even though zImage's 100000 bytes fit, and
	// it is still 1 on return.
	int repartitioned = 1;
	ASSERT_EQ(UPDTMSysDoPatch(entries.data(), 8, &repartitioned), 0);
	EXPECT_EQ(repartitioned, 1);
	EXPECT_TRUE(Calls("format").empty());
	std::vector<std::string> writes;
	for (int i = 0; i < 8; ++i)
		writes.push_back("write " + Dev(i));
	EXPECT_EQ(OpSequence({"write"}), writes);
	EXPECT_EQ(fakemtd::ProgressSeen('P'), (std::vector<int>{65, 70, 75, 80, 85, 90, 95, 100}));
	std::vector<std::string> want = before;
	// Only zImage's partition differs from its backup, and only over the image's length.
	want[1].replace(0, zImage.size(), zImage);
	EXPECT_TRUE(AllContents() == want);
}

// A count past the table's room re-partitions the eight it holds (the
// sanitizer build catches a walk past them).
TEST(MSysPatch, CountPastTheRoomRepartitionsEight)
{
	const std::vector<std::string> before = InstallFlash();
	AddBackups(before);
	AddImage(1, 18 * kUnit);
	std::vector<FisDirectoryEntry> entries = Plan();
	// Restored right after the call, so an ASSERT below that ends the test cannot leave 9 in place
	// for later tests.
	gPatchInfoCount = 9;
	int repartitioned = 0;
	EXPECT_EQ(UPDTMSysDoPatch(entries.data(), 8, &repartitioned), 0);
	gPatchInfoCount = 8;
	EXPECT_EQ(repartitioned, 1);
	ASSERT_EQ(Calls("partition").size(), 1u);
	EXPECT_EQ(Calls("partition")[0].name, "4,18,16,2,1,1,7,7");
}

// The whole run on this layout: back up (as the flash backup does, through the
// device map), write, roll back; every partition ends as it began.
struct CycleRow {
	const char *name;
	// 100000 bytes fit in place; 18 * kUnit forces a re-partition.
	size_t zImageBytes;
	int repartitioned;
	std::vector<std::string> ops; // format and partition calls of the roll-back
	// The counts the roll-back's partition request must carry: the installed layout.
	const char *counts;
};

void PrintTo(const CycleRow &row, std::ostream *os)
{
	*os << row.name;
}

const CycleRow kCycleRows[] = {
	{"InPlace", 100000, 0, {}, ""},
	{"Repartitioned", 18 * kUnit, 1, {"format /dev/mtd0", "partition /dev/mtd0"}, "4,16,16,2,1,1,8,8"},
};

class MSysRollBack : public testing::TestWithParam<CycleRow> {};

TEST_P(MSysRollBack, ReformatsOnlyAfterARepartition)
{
	const CycleRow &row = GetParam();
	const std::vector<std::string> before = InstallFlash();
	// The device map is cleared, then filled with name and node for each partition. The backup
	// reads through it.
	memset(gMtdDeviceMap, 0, sizeof(gMtdDeviceMap));
	// Static, so the strings whose c_str() the map receives live past this test body; cleared and
	// refilled for each row.
	static std::vector<std::string> devices;
	devices.clear();
	for (int i = 0; i < 8; ++i)
		devices.push_back(Dev(i));
	for (int i = 0; i < 8; ++i)
		gMtdDeviceMap[i] = {kParts[i].name, devices[i].c_str()};
	std::vector<FisDirectoryEntry> entries = ReadLayout();
	// Backups are taken before the image exists, from the installed flash.
	ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0);
	AddImage(1, row.zImageBytes);
	ASSERT_EQ(UPDTMSysInitPatchInfo(entries.data(), 8), 0);
	int repartitioned = 0;
	ASSERT_EQ(UPDTMSysDoPatch(entries.data(), 8, &repartitioned), 0);
	ASSERT_EQ(repartitioned, row.repartitioned);
	// Checks that the patch changed the flash, so the roll-back has something to undo.
	ASSERT_FALSE(AllContents() == before);

	fakemtd::ClearJournal();
	harness::LogCapture log("/dev/log");
	ASSERT_EQ(UPDTMSysRollBack(entries.data(), 8, repartitioned), 0);
	EXPECT_EQ(OpSequence({"format", "partition"}), row.ops);
	if (row.repartitioned) {
		ASSERT_EQ(Calls("partition").size(), 1u);
		EXPECT_EQ(Calls("partition")[0].name, row.counts);
	}
	std::vector<std::string> writes;
	for (int i = 0; i < 8; ++i)
		writes.push_back("write " + Dev(i));
	// The roll-back writes every partition back, whether the patch wrote it or not.
	EXPECT_EQ(OpSequence({"write"}), writes); // written or not, every partition
	EXPECT_TRUE(AllContents() == before);
	EXPECT_EQ(Sizes(), (std::vector<std::string>{"4", "16", "16", "2", "1", "1", "8", "8"}));
	EXPECT_EQ(fakemtd::ProgressSeen('P'), (std::vector<int>{65, 70, 75, 80, 85, 90, 95, 100}));
	// The backup path with its space is quoted whole in the logged dd command.
	EXPECT_TRUE(Has(Messages(log), "UPDTMSysRollBack(): command=[/bin/dd if=\"/tmp/patch/b@ckup/mtd_RedBoot "
				       "Config\" of=\"/dev/mtd4\" bs=16384]"));
	EXPECT_TRUE(log.Has("UPDTMSysRollBack: Finish updating [RedBoot]"));
	EXPECT_EQ(CountLog(log, "Finish updating"), 8);
}

INSTANTIATE_TEST_SUITE_P(Rows, MSysRollBack, testing::ValuesIn(kCycleRows),
			 [](const testing::TestParamInfo<CycleRow> &info) { return std::string(info.param.name); });

// After a re-partition every backup is checked before the format, so a missing or linked one stops
// it with no device call. In place, the partitions are written in order until the first error:
// vendor's missing backup fails on its open after mtd0..2 are written, and the refused write to
// mtd1 comes after mtd0's step 65.
TEST(MSysRollBackFailures, StopsAtTheFirst)
{
	struct Row {
		const char *name;
		int repartitioned;
		const char *rule;
		int withoutBackup;
		std::vector<std::string> ops;
		std::vector<int> progress;
		const char *message; // the last one
		int linkedBackup = -1;
	} rows[] = {
		{"backup missing, re-partitioned", 1, "", 7, {}, {},
		 "UPDTMSysRollBack(): failed to roll back. [/tmp/patch/b@ckup/mtd_extra] does not exist"},
		{"backup missing in place", 0, "", 3, {"write /dev/mtd0", "write /dev/mtd1", "write /dev/mtd2"},
		 {65, 70, 75}, "(UPDTMSysRollBack) open [/tmp/patch/b@ckup/mtd_vendor] error: (2) No such file or directory."},
		{"format refused", 1, "format * * EROFS", -1, {"format /dev/mtd0"}, {}, "UPDTMSysRollBack(): fail to resize"},
		{"write refused", 0, "write /dev/mtd1 2 EIO", -1, {"write /dev/mtd0", "write /dev/mtd1"}, {65},
		 "(UPDTMSysRollBack) write file [/dev/mtd1] error: (5) Input/output error."},
		{"backup a link, re-partitioned", 1, "", -1, {}, {},
		 "UPDTMSysRollBack(): failed to roll back. [/tmp/patch/b@ckup/mtd_zImage] does not exist", 1},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		const std::vector<std::string> before = FreshFlashWithBackups(row.withoutBackup, row.linkedBackup);
		// Planned with no images, so the roll-back runs against the installed layout.
		std::vector<FisDirectoryEntry> entries = Plan();
		fakemtd::SetFaults(row.rule);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTMSysRollBack(entries.data(), 8, row.repartitioned), -1);
		EXPECT_EQ(OpSequence({"format", "partition", "write"}), row.ops);
		EXPECT_EQ(fakemtd::ProgressSeen('P'), row.progress);
		const std::vector<std::string> messages = Messages(log);
		ASSERT_FALSE(messages.empty());
		// All messages are printed if the last one is not the expected one.
		EXPECT_EQ(messages.back(), row.message) << Joined(messages);
	}
}

} // namespace
