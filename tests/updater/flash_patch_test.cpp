// Writing the planned images on the flash stand-in: faults once and always for
// an ordinary partition, a moved and shrunk one and a fixed one, the progress
// they write, the erase geometry, and the roll-back after each failed series.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "fakemtd_client.h"
#include "files.h"
#include "flash_write_fixture.h"
#include "log_capture.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_flash_internal.h"

// Runs UPDTDoPatch, UPDTBackupOldPartition and UPDTRollBack against the fakemtd devices that this
// hook preloads into each sandbox. A test installs a flash layout, plans patch images with
// PlanImage and reads the FIS directory with Directory(). It then clears the fakemtd journal and
// sets fault rules that make erases, writes, reads, opens, unlocks or directory rewrites fail,
// come up short or flip bits. The outcome is read from three places: the /dev/log lines, the
// journal with its progress records, and the device contents. Failing runs are then rolled back
// and compared with the flash snapshot that InstallFlash returned.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	// Every sandbox gets the fake devices before any test body calls InstallFlash; the second
	// parameter is ignored.
	fakemtd::Preload(box);
}

namespace {

using namespace flashfix;

// Chooses which partitions PlanScenario gives images: zImage alone, zImage grown together with
// rd.gz moved and shrunk, or vendor alone.
enum class Scenario { Ordinary, MovedShrunk, Fixed };

// One row of the fault table: a fakemtd rule with placeholders, plus the result, log lines and
// progress records that UPDTDoPatch must produce under it.
struct FaultRow {
	const char *name;
	Scenario scenario;
	const char *rule; // {dev}: the faulted device; {fis}: its directory rewrite's number
	// Expected return of UPDTDoPatch: 0 when some attempt succeeds, -1 when the run gives up.
	int result;
	int attempts; // "[i/3]" erase lines for i below this (a failed unlock comes before it)
	int counts;   // "N counts failed", 0 for none
	// Every 'P' progress record in order, compared as a whole; a retried attempt repeats values,
	// as with the two 87s in OrdinaryEraseOnce.
	std::vector<int> progress;
};

// gtest calls this to print a parameter, so a failing row shows its name instead of a byte dump.
void PrintTo(const FaultRow &row, std::ostream *os)
{
	*os << row.name;
}

// Rows named Once expect 0 after two attempts, and rows named Always expect -1 after three
// attempts with the "3 counts failed" line. Short writes of 1000 bytes still succeed on the first
// attempt. A failed resize leaves no erase line at all, and in the one-partition scenarios no
// progress records either.
const FaultRow kFaultRows[] = {
	{"OrdinaryNone", Scenario::Ordinary, "", 0, 1, 0, {60, 66, 73, 80, 87}},
	{"OrdinaryEraseOnce", Scenario::Ordinary, "erase {dev} 1 EIO", 0, 2, 0, {60, 66, 73, 80, 87, 87, 94, 100, 100, 100}},
	{"OrdinaryEraseAlways", Scenario::Ordinary, "erase {dev} * EIO", -1, 3, 3, {60, 66, 73, 80, 87, 87, 94, 100, 100, 100, 100, 100, 100, 100, 100}},
	{"OrdinaryWriteOnce", Scenario::Ordinary, "write {dev} 1 EIO", 0, 2, 0, {60, 66, 73, 80, 87, 87, 94, 100, 100, 100}},
	{"OrdinaryWriteAlways", Scenario::Ordinary, "write {dev} * EIO", -1, 3, 3, {60, 66, 73, 80, 87, 87, 94, 100, 100, 100, 100, 100, 100, 100, 100}},
	{"OrdinaryShortWrites", Scenario::Ordinary, "write {dev} * short=1000", 0, 1, 0, {60, 66, 73, 80, 87}},
	{"OrdinaryFlipOnce", Scenario::Ordinary, "read {dev} 1 flip=4096", 0, 2, 0, {60, 66, 73, 80, 87, 87, 94, 100, 100, 100}},
	{"OrdinaryFlipAlways", Scenario::Ordinary, "read {dev} * flip=4096", -1, 3, 3, {60, 66, 73, 80, 87, 87, 94, 100, 100, 100, 100, 100, 100, 100, 100}},
	{"OrdinaryResizeOnce", Scenario::Ordinary, "resize {dev} 1 EIO", -1, 0, 0, {}},
	{"OrdinaryDirectoryRewrite", Scenario::Ordinary, "fismodify /dev/mtd5 {fis} EIO", -1, 1, 0, {60, 66, 73, 80, 87}},
	{"OrdinaryUnlockAlways", Scenario::Ordinary, "unlock {dev} * EIO", -1, 0, 3, {60, 60, 60}},
	{"OrdinaryGetInfoFails", Scenario::Ordinary, "getinfo {dev} 2 EIO", -1, 1, 1, {60}},
	{"OrdinaryCopyOpenOnce", Scenario::Ordinary, "open {dev} 5 EIO", 0, 2, 0, {60, 66, 73, 80, 87, 87, 94, 100, 100, 100}},
	{"OrdinaryEraseOpenAlways", Scenario::Ordinary, "open {dev} 4- EIO", -1, 1, 0, {60}},
	{"MovedShrunkNone", Scenario::MovedShrunk, "", 0, 1, 0, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92}},
	{"MovedShrunkEraseOnce", Scenario::MovedShrunk, "erase {dev} 1 EIO", 0, 2, 0, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92, 92, 95, 98, 100, 100, 100, 100, 100, 100, 100}},
	{"MovedShrunkEraseAlways", Scenario::MovedShrunk, "erase {dev} * EIO", -1, 3, 3, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92, 92, 95, 98, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
	{"MovedShrunkWriteOnce", Scenario::MovedShrunk, "write {dev} 1 EIO", 0, 2, 0, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92, 92, 95, 98, 100, 100, 100, 100, 100, 100, 100}},
	{"MovedShrunkWriteAlways", Scenario::MovedShrunk, "write {dev} * EIO", -1, 3, 3, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92, 92, 95, 98, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
	{"MovedShrunkShortWrites", Scenario::MovedShrunk, "write {dev} * short=1000", 0, 1, 0, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92}},
	{"MovedShrunkFlipOnce", Scenario::MovedShrunk, "read {dev} 1 flip=4096", 0, 2, 0, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92, 92, 95, 98, 100, 100, 100, 100, 100, 100, 100}},
	{"MovedShrunkFlipAlways", Scenario::MovedShrunk, "read {dev} * flip=4096", -1, 3, 3, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92, 92, 95, 98, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
	{"MovedShrunkResizeOnce", Scenario::MovedShrunk, "resize {dev} 1 EIO", -1, 0, 0, {60, 63, 66, 69, 73, 73, 74}},
	{"MovedShrunkDirectoryRewrite", Scenario::MovedShrunk, "fismodify /dev/mtd5 {fis} EIO", -1, 1, 0, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92}},
	{"MovedShrunkUnlockAlways", Scenario::MovedShrunk, "unlock {dev} * EIO", -1, 0, 3, {60, 63, 66, 69, 73, 73, 74, 79, 79, 79}},
	{"MovedShrunkGetInfoFails", Scenario::MovedShrunk, "getinfo {dev} 2 EIO", -1, 1, 1, {60, 63, 66, 69, 73, 73, 74, 79}},
	{"MovedShrunkCopyOpenOnce", Scenario::MovedShrunk, "open {dev} 5 EIO", 0, 2, 0, {60, 63, 66, 69, 73, 73, 74, 79, 83, 86, 89, 90, 90, 90, 91, 91, 92, 92, 95, 98, 100, 100, 100, 100, 100, 100, 100}},
	{"MovedShrunkEraseOpenAlways", Scenario::MovedShrunk, "open {dev} 4- EIO", -1, 1, 0, {60, 63, 66, 69, 73, 73, 74, 79}},
	{"FixedNone", Scenario::Fixed, "", 0, 1, 0, {60, 87}},
	{"FixedEraseOnce", Scenario::Fixed, "erase {dev} 1 EIO", 0, 2, 0, {60, 87, 87, 100}},
	{"FixedEraseAlways", Scenario::Fixed, "erase {dev} * EIO", -1, 3, 3, {60, 87, 87, 100, 100, 100}},
	{"FixedWriteOnce", Scenario::Fixed, "write {dev} 1 EIO", 0, 2, 0, {60, 87, 87, 100}},
	{"FixedWriteAlways", Scenario::Fixed, "write {dev} * EIO", -1, 3, 3, {60, 87, 87, 100, 100, 100}},
	{"FixedShortWrites", Scenario::Fixed, "write {dev} * short=1000", 0, 1, 0, {60, 87}},
	{"FixedFlipOnce", Scenario::Fixed, "read {dev} 1 flip=4096", 0, 2, 0, {60, 87, 87, 100}},
	{"FixedFlipAlways", Scenario::Fixed, "read {dev} * flip=4096", -1, 3, 3, {60, 87, 87, 100, 100, 100}},
	{"FixedResizeOnce", Scenario::Fixed, "resize {dev} 1 EIO", -1, 0, 0, {}},
	{"FixedDirectoryRewrite", Scenario::Fixed, "fismodify /dev/mtd5 {fis} EIO", -1, 1, 0, {60, 87}},
	{"FixedUnlockAlways", Scenario::Fixed, "unlock {dev} * EIO", -1, 0, 3, {60, 60, 60}},
	{"FixedGetInfoFails", Scenario::Fixed, "getinfo {dev} 2 EIO", -1, 1, 1, {60}},
	{"FixedCopyOpenOnce", Scenario::Fixed, "open {dev} 5 EIO", 0, 2, 0, {60, 87, 87, 100}},
	{"FixedEraseOpenAlways", Scenario::Fixed, "open {dev} 4- EIO", -1, 1, 0, {60}},
};

// One planned partition: its new start and size and the image bytes from PlanImage, which are
// checked later against the device and its directory entry.
struct Written {
	const char *part;
	const char *device;
	uint32_t start, size;
	std::string image;
};

// The plan of the row's scenario; the faulted device is the last one written.
std::vector<Written> PlanScenario(Scenario s)
{
	// Devices are listed in write order, so plan.back() is the partition the fault rule targets.
	std::vector<Written> w;
	switch (s) {
	case Scenario::Ordinary:
		// A 2,000,000-byte image fits the 0x200000 (2,097,152-byte) partition, so the layout keeps
		// its place and size.
		w.push_back({"zImage", "/dev/mtd1", 0x40000, 0x200000, PlanImage("zImage", 0x40000, 0x200000, 2000000, 1)});
		break;
	case Scenario::MovedShrunk:
		// zImage took two blocks of rd.gz: it grew, rd.gz moved up and shrank.
		w.push_back({"zImage", "/dev/mtd1", 0x40000, 0x220000, PlanImage("zImage", 0x40000, 0x220000, 0x218000, 2)});
		// zImage grows from 0x200000 to 0x220000, so rd.gz starts 0x20000 later (0x240000 to
		// 0x260000) and loses the same 0x20000 (0x200000 to 0x1E0000).
		w.push_back({"rd.gz", "/dev/mtd2", 0x260000, 0x1E0000, PlanImage("rd.gz", 0x260000, 0x1E0000, 1900000, 3)});
		Info("zImage").delta = 0;
		Info("rd.gz").delta = 0;
		break;
	// vendor keeps its layout; its progress list is the shortest, two records on a clean run.
	case Scenario::Fixed:
		w.push_back({"vendor", "/dev/mtd3", 0x440000, 0x80000, PlanImage("vendor", 0x440000, 0x80000, 500000, 4)});
		break;
	}
	return w;
}

// Replaces every occurrence of key, searching from the start again after each replacement; text
// without the key comes back unchanged, as the empty rule of the None rows does.
std::string Fill(std::string text, const std::string &key, const std::string &value)
{
	for (size_t at; (at = text.find(key)) != std::string::npos;)
		text.replace(at, key.size(), value);
	return text;
}

class FlashWriteFaults : public testing::TestWithParam<FaultRow> {};

TEST_P(FlashWriteFaults, ResultLinesProgressAndRollBack)
{
	const FaultRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	// The snapshot taken here is what ExpectFlashAsBefore compares against after the roll-back.
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	const std::vector<Written> plan = PlanScenario(row.scenario);
	const std::vector<FisDirectoryEntry> dir = Directory();
	// The backup is taken before the patch so that UPDTRollBack can restore the old images and
	// layout when a row fails.
	ASSERT_EQ(UPDTBackupOldPartition(dir.data(), static_cast<int>(dir.size())), 0);

	// For MovedShrunk this is /dev/mtd2, so zImage is written cleanly and only rd.gz meets the
	// fault.
	const std::string dev = plan.back().device;
	// MovedShrunk rewrites two directory entries, zImage's first; "2" makes the rewrite for the
	// faulted rd.gz fail, while the single-partition scenarios fail their only rewrite.
	const std::string fis = row.scenario == Scenario::MovedShrunk ? "2" : "1";
	// Clearing after the backup keeps the backup's own calls out of the journal checks below.
	fakemtd::ClearJournal();
	fakemtd::SetFaults(Fill(Fill(row.rule, "{dev}", dev), "{fis}", fis));
	EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), row.result);
	// The rules are removed so that the roll-back and the read-backs below run without faults.
	fakemtd::SetFaults("");

	// Each attempt index below row.attempts logs its "[i/3]" line exactly once; with attempts 2,
	// [0/3] and [1/3] appear once and [2/3] never.
	for (int i = 0; i < 3; ++i) {
		EXPECT_EQ(CountLog(log, "Try to Erase MTD Partition(" + dev + "), [" + std::to_string(i) + "/3]..."),
			  i < row.attempts ? 1 : 0)
			<< "attempt " << i;
	}
	// At most one count line may appear, the one equal to row.counts; with counts 0 none of the
	// three may be logged.
	for (int n = 1; n <= 3; ++n) {
		EXPECT_EQ(CountLog(log, "Try to Update [" + dev + "] " + std::to_string(n) + " counts failed ..."),
			  n == row.counts ? 1 : 0)
			<< n << " counts";
	}
	EXPECT_EQ(fakemtd::ProgressSeen('P'), row.progress);
	// Partitions without an image are neither resized, erased nor written.
	for (const auto &c : fakemtd::Journal()) {
		// Only calls that change a device are checked; reads, opens and the other operations may
		// touch any device.
		if (c.op != "resize" && c.op != "erase" && c.op != "write" && c.op != "unlock")
			continue;
		bool planned = false;
		for (const Written &w : plan)
			planned = planned || c.device == w.device;
		EXPECT_TRUE(planned) << c.op << " on " << c.device;
	}

	// On success, the directory is read back from the flash and must keep the same number of
	// entries.
	if (row.result == 0) {
		const std::vector<FisDirectoryEntry> now = ParseDirectory(fakemtd::Contents(kFis));
		ASSERT_EQ(now.size(), dir.size());
		for (const Written &w : plan) {
			std::string bytes = fakemtd::Contents(w.device);
			// Each device must be as long as its new size, start with the image and hold only 0xFF
			// after it.
			ASSERT_EQ(bytes.size(), w.size) << w.device;
			EXPECT_TRUE(bytes.compare(0, w.image.size(), w.image) == 0) << w.device;
			// find_first_not_of returns npos when every byte after the image is 0xFF, and also
			// when the image fills the whole partition.
			EXPECT_EQ(bytes.find_first_not_of('\xFF', w.image.size()), std::string::npos) << w.device;
			// The entry is looked up by partition name, because a move may change its layout; a
			// negative index means the name is missing.
			int idx = GetIdxByName(w.part, now.data(), static_cast<int>(now.size()));
			ASSERT_GE(idx, 0);
			EXPECT_EQ(now[idx].flash_base, w.start);
			EXPECT_EQ(now[idx].size, w.size);
			// data_length must be the byte length of the image that was written.
			EXPECT_EQ(now[idx].data_length, w.image.size());
		}
		return;
	}
	// The run's roll-back puts every written or planned partition back.
	EXPECT_EQ(UPDTRollBack(dir.data(), static_cast<int>(dir.size())), 0);
	// Besides the contents, the snapshot comparison covers the roll-back of partitions that were
	// already written, such as zImage in the MovedShrunk rows.
	ExpectFlashAsBefore(before);
	for (const Written &w : plan) {
		// The roll-back's last resize of each planned device must restore the old offset and size,
		// even for rows that fail before any resize.
		const std::vector<fakemtd::Call> resizes = Calls("resize", w.device);
		ASSERT_FALSE(resizes.empty()) << w.device;
		// Index 8 is the digit after "/dev/mtd", so "/dev/mtd2" selects Partitions()[2]; this
		// holds only for single-digit device numbers.
		const Partition &old = Partitions()[w.device[8] - '0'];
		EXPECT_EQ(resizes.back().a, old.offset) << w.device;
		EXPECT_EQ(resizes.back().b, old.size) << w.device;
	}
}

// The lambda uses each row's name as the test name, so row names must be unique and contain only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, FlashWriteFaults, testing::ValuesIn(kFaultRows),
			 [](const testing::TestParamInfo<FaultRow> &i) { return std::string(i.param.name); });

// Two images of 1,000,000 bytes in 2 MiB partitions: the total is 15,400,000
// and the erases of the first attempt stay in the base of the later ones.
struct TwoImagesRow {
	const char *name;
	const char *rule;
	// Every 'P' progress record of the run, in order.
	std::vector<int> progress;
	const char *atSecondUnlock; // progress record when mtd1 was unlocked again, or nullptr
};

void PrintTo(const TwoImagesRow &row, std::ostream *os)
{
	*os << row.name;
}

// A flip at offset 0 on the first read of mtd1 fails its verify, so mtd1 is erased and written
// again; its second unlock comes after the 87 record.
const TwoImagesRow kTwoImagesRows[] = {
	{"Clean", "", {60, 66, 73, 80, 87, 92, 99, 100, 100, 100}, nullptr},
	{"FlipAtFirstVerify", "read /dev/mtd1 1 flip=0",
	 {60, 66, 73, 80, 87, 87, 94, 100, 100, 100, 100, 100, 100, 100, 100}, "P:87:"},
};

class FlashTwoImages : public testing::TestWithParam<TwoImagesRow> {};

TEST_P(FlashTwoImages, Progress)
{
	const TwoImagesRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	InstallFlash();
	KeepAll();
	// Both images are 1,000,000 bytes in partitions of 0x200000, so neither partition is resized.
	PlanImage("zImage", 0x40000, 0x200000, 1000000, 5);
	PlanImage("rd.gz", 0x240000, 0x200000, 1000000, 6);
	const std::vector<FisDirectoryEntry> dir = Directory();
	fakemtd::ClearJournal();
	fakemtd::SetFaults(row.rule);
	EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), 0);
	// gllFlashBytesTotal is the total that UPDTDoPatch computes for the run; a retry must not
	// change it.
	EXPECT_EQ(gllFlashBytesTotal, 15400000u);
	EXPECT_EQ(fakemtd::ProgressSeen('P'), row.progress);
	const std::vector<fakemtd::Call> unlocks = Calls("unlock", "/dev/mtd1");
	// mtd1 is unlocked once per attempt, so a retry shows up as a second unlock.
	ASSERT_EQ(unlocks.size(), row.atSecondUnlock ? 2u : 1u);
	if (row.atSecondUnlock) {
		// rfind with position 0 tests whether the recorded progress string starts with the
		// expected prefix.
		EXPECT_EQ(unlocks[1].progress.rfind(row.atSecondUnlock, 0), 0u) << unlocks[1].progress;
	}
}

INSTANTIATE_TEST_SUITE_P(Table, FlashTwoImages, testing::ValuesIn(kTwoImagesRows),
			 [](const testing::TestParamInfo<TwoImagesRow> &i) { return std::string(i.param.name); });

// The erase walk over 512 KiB chunks and then single erase blocks.
struct EraseRow {
	const char *name;
	// Erase block size given to InstallFlash for mtd1.
	uint32_t erasesize;
	// New size planned for zImage; it decides how many 0x80000 chunks and single blocks the walk
	// erases.
	uint32_t partSize;
	int result;
	std::vector<std::pair<uint32_t, uint32_t>> erases; // {start, length} on mtd1
	const char *message;                               // logged once per attempt made
	// Attempts expected, each logging its own "[i/3]" line.
	int attempts;
	int counts; // "N counts failed", 0 for none
};

void PrintTo(const EraseRow &row, std::ostream *os)
{
	*os << row.name;
}

// TwoMiB erases 0x200000 as four 0x80000 chunks. ChunkAndOneBlock erases 0x90000 as one chunk plus
// a 0x10000 block. With a 0x30000 block the 0x10000 rest is not a multiple of it, so all three
// attempts fail without any erase. A block of 0x100000 or of zero stops after a single attempt.
const EraseRow kEraseRows[] = {
	{"TwoMiB", 0x10000, 0x200000, 0, {{0, 0x80000}, {0x80000, 0x80000}, {0x100000, 0x80000}, {0x180000, 0x80000}},
	 nullptr, 1, 0},
	{"ChunkAndOneBlock", 0x10000, 0x90000, 0, {{0, 0x80000}, {0x80000, 0x10000}}, nullptr, 1, 0},
	{"RestNotAMultiple", 0x30000, 0x90000, -1, {},
	 "UPDTDoPatch: QUORMTDErasePartition() fail, Erase MTD rest of size fail !!", 3, 3},
	{"EraseSizeOverChunk", 0x100000, 0x200000, -1, {},
	 "ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!", 1, 1},
	{"EraseSizeZero", 0, 0x200000, -1, {}, "ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!",
	 1, 1},
};

class FlashEraseGeometry : public testing::TestWithParam<EraseRow> {};

TEST_P(FlashEraseGeometry, Walk)
{
	const EraseRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	InstallFlash(row.erasesize);
	KeepAll();
	// The 0x50000-byte image is smaller than every partition size in the table, so the erase
	// geometry alone decides the outcome.
	const std::string image = PlanImage("zImage", 0x40000, row.partSize, 0x50000, 7);
	const std::vector<FisDirectoryEntry> dir = Directory();
	fakemtd::ClearJournal();
	EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), row.result);
	std::vector<std::pair<uint32_t, uint32_t>> erases;
	// a and b of each erase call hold its start and length; they are kept in call order.
	for (const auto &c : Calls("erase", "/dev/mtd1"))
		erases.emplace_back(static_cast<uint32_t>(c.a), static_cast<uint32_t>(c.b));
	EXPECT_EQ(erases, row.erases);
	if (row.message) {
		EXPECT_EQ(CountLog(log, row.message), row.attempts);
	}
	for (int i = 0; i < 3; ++i) {
		EXPECT_EQ(CountLog(log, "Try to Erase MTD Partition(/dev/mtd1), [" + std::to_string(i) + "/3]..."),
			  i < row.attempts ? 1 : 0);
	}
	for (int n = 1; n <= 3; ++n) {
		EXPECT_EQ(CountLog(log, "Try to Update [/dev/mtd1] " + std::to_string(n) + " counts failed ..."),
			  n == row.counts ? 1 : 0);
	}
	if (row.result == 0) {
		const std::string bytes = fakemtd::Contents("/dev/mtd1");
		ASSERT_EQ(bytes.size(), row.partSize);
		EXPECT_TRUE(bytes.compare(0, image.size(), image) == 0);
		EXPECT_EQ(bytes.find_first_not_of('\xFF', image.size()), std::string::npos);
	} else {
		// A failed erase stage must leave mtd1 unwritten and the directory unchanged.
		EXPECT_TRUE(Calls("write", "/dev/mtd1").empty());
		EXPECT_TRUE(Calls("fismodify").empty());
	}
}

INSTANTIATE_TEST_SUITE_P(Table, FlashEraseGeometry, testing::ValuesIn(kEraseRows),
			 [](const testing::TestParamInfo<EraseRow> &i) { return std::string(i.param.name); });

// zImage outgrew its partition by two blocks; rd.gz gives them. With rd.bin
// in the patch both are written; without it rd.gz would be moved and erased
// with nothing to write, so nothing at all is touched.
struct RepartitionRow {
	const char *name;
	// Whether rd.gz gets an image in the patch.
	bool rdImage;
	int result;
};

void PrintTo(const RepartitionRow &row, std::ostream *os)
{
	*os << row.name;
}

const RepartitionRow kRepartitionRows[] = {
	{"BothImages", true, 0},
	{"MovedImageMissing", false, -1},
};

class FlashRepartition : public testing::TestWithParam<RepartitionRow> {};

TEST_P(FlashRepartition, MovesOrRefuses)
{
	const RepartitionRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	const std::string z = PlanImage("zImage", 0x40000, 0x200000, 0x218000, 8);
	// The 0x218000-byte image exceeds 0x200000 by 0x18000, which takes two 0x10000 blocks, hence a
	// balance of -2.
	ASSERT_EQ(Info("zImage").balance, -2);
	std::string rd;
	if (row.rdImage)
		rd = PlanImage("rd.gz", 0x240000, 0x200000, 1000000, 9);
	const std::vector<FisDirectoryEntry> dir = Directory();
	ASSERT_EQ(UPDTBackupOldPartition(dir.data(), static_cast<int>(dir.size())), 0);
	fakemtd::ClearJournal();
	EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), row.result);
	// The need for a resize is logged in both rows, before the check that rejects the missing
	// image.
	EXPECT_EQ(CountLog(log, "NEED RESIZE THE PARTITION"), 1);
	// The log names the file rd.bin for partition rd.gz; the line must appear only when that image
	// is absent.
	EXPECT_EQ(CountLog(log, "file [rd.bin] not included in the patch package"), row.rdImage ? 0 : 1);
	// Refusing means no state-changing call on any device and a flash identical to the snapshot.
	if (!row.rdImage) {
		for (const char *op : {"resize", "unlock", "erase", "write", "fismodify"}) {
			EXPECT_TRUE(Calls(op).empty()) << op;
		}
		ExpectFlashAsBefore(before);
		return;
	}
	// zImage is resized first, growing into the two blocks; then rd.gz is moved up by 0x20000 and
	// shrunk by the same amount.
	const std::vector<fakemtd::Call> resizes = Calls("resize");
	ASSERT_EQ(resizes.size(), 2u);
	EXPECT_EQ(resizes[0].device, "/dev/mtd1");
	EXPECT_EQ(resizes[0].a, 0x40000u);
	EXPECT_EQ(resizes[0].b, 0x220000u);
	EXPECT_EQ(resizes[1].device, "/dev/mtd2");
	EXPECT_EQ(resizes[1].a, 0x260000u);
	EXPECT_EQ(resizes[1].b, 0x1E0000u);
	// Each rewritten entry carries its name and new start in a, its new size in b and its image
	// length in c.
	const std::vector<fakemtd::Call> entries = Calls("fismodify", kFis);
	ASSERT_EQ(entries.size(), 2u);
	EXPECT_EQ(entries[0].name, "zImage");
	EXPECT_EQ(entries[0].a, 0x40000u);
	EXPECT_EQ(entries[0].b, 0x220000u);
	EXPECT_EQ(entries[0].c, z.size());
	EXPECT_EQ(entries[1].name, "rd.gz");
	EXPECT_EQ(entries[1].a, 0x260000u);
	EXPECT_EQ(entries[1].b, 0x1E0000u);
	EXPECT_EQ(entries[1].c, rd.size());
	// Only the start of mtd2 is compared; the rest of the partition is not checked here.
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2").compare(0, rd.size(), rd) == 0);
	// A later failure of the run puts both back where they were.
	EXPECT_EQ(UPDTRollBack(dir.data(), static_cast<int>(dir.size())), 0);
	ExpectFlashAsBefore(before);
}

INSTANTIATE_TEST_SUITE_P(Table, FlashRepartition, testing::ValuesIn(kRepartitionRows),
			 [](const testing::TestParamInfo<RepartitionRow> &i) { return std::string(i.param.name); });

// A patch with an image of the directory partition: writing it replaces every
// entry, so it goes first and the entries rewritten for the moved and written
// partitions stand over it. The roll-back puts the old directory back first,
// so that it finds the entries it rewrites even when the image lacked one.
TEST(FlashDirectoryImage, WrittenBeforeTheEntriesItHolds)
{
	// Rows run one after another in this single test, so each row sets up its own flash and patch
	// from the start.
	struct Row {
		const char *name;
		int dropped; // entry left out of the image, or -1
		int result;
		// Device writes in the order UPDTDoPatch issues them.
		std::vector<std::string> writes;
	} rows[] = {
		{"image holds every entry", -1, 0, {"write /dev/mtd5", "write /dev/mtd1", "write /dev/mtd2"}},
		// rd.gz is written, but its entry cannot be rewritten.
		{"image without rd.gz", 2, -1, {"write /dev/mtd5", "write /dev/mtd1", "write /dev/mtd2"}},
	};
	for (const Row &row : rows) {
		// Labels every failure below with the row it came from.
		SCOPED_TRACE(row.name);
		harness::LogCapture log("/dev/log");
		const std::vector<std::string> before = InstallFlash();
		KeepAll();
		// zImage took two blocks of rd.gz: it grew, rd.gz moved up and shrank.
		const std::string z = PlanImage("zImage", 0x40000, 0x220000, 0x218000, 13);
		const std::string rd = PlanImage("rd.gz", 0x260000, 0x1E0000, 1000000, 14);
		// The patch's directory: the layout as it was, its own lengths and rest.
		std::vector<FisDirectoryEntry> image = Directory();
		// Lengths of 77 and 88 let the test see that the entries rewritten for zImage and rd.gz
		// replace the image's values.
		image[1].data_length = 77;
		image[2].data_length = 88;
		for (FisDirectoryEntry &e : image)
			e.rest[0] = 0xA5;
		if (row.dropped >= 0)
			image.erase(image.begin() + row.dropped);
		// The directory image is stored as a patch file of kEb bytes.
		harness::WriteText("/tmp/patch/FIS directory", DirectoryBytes(image, kEb));
		PATCHINFO &fis = Info("FIS directory");
		fis.datalen = kEb;
		// The directory partition gets its own patch info, with a length of kEb and marked for
		// update.
		fis.fneedupdate = 1;
		const std::vector<FisDirectoryEntry> dir = Directory();
		// The row before left a complete set, which a backup never replaces.
		ASSERT_EQ(UPDTRemoveBackupMark(), 0);
		ASSERT_EQ(UPDTBackupOldPartition(dir.data(), static_cast<int>(dir.size())), 0);
		fakemtd::ClearJournal();
		EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), row.result);
		// Only writes are compared: the directory on mtd5 comes before zImage and rd.gz in both
		// rows.
		EXPECT_EQ(OpSequence({"write"}), row.writes);

		if (row.result == 0) {
			const std::vector<FisDirectoryEntry> now = ParseDirectory(fakemtd::Contents(kFis));
			// The six entries must come back in the layout's order; the expected table below is
			// indexed the same way.
			ASSERT_EQ(now.size(), 6u);
			struct Want {
				uint32_t start, size, length;
			} want[] = {{0x0, 0x40000, 0x40000},
				    {0x40000, 0x220000, static_cast<uint32_t>(z.size())},
				    {0x260000, 0x1E0000, static_cast<uint32_t>(rd.size())},
				    {0x440000, 0x80000, 0x40000},
				    {0x4C0000, 0x10000, 0x1000},
				    {0x4D0000, 0x10000, kEb}};
			// Entries 0, 3, 4 and 5 keep the image's values, which are the old layout's; entries 1
			// and 2 hold the new layout and image lengths.
			for (size_t i = 0; i < now.size(); ++i) {
				SCOPED_TRACE(Partitions()[i].name);
				EXPECT_STREQ(now[i].name, Partitions()[i].name);
				EXPECT_EQ(now[i].flash_base, want[i].start);
				EXPECT_EQ(now[i].size, want[i].size);
				EXPECT_EQ(now[i].data_length, want[i].length);
				EXPECT_EQ(now[i].rest[0], 0xA5); // the rest is the image's
			}
		}

		// The journal is cleared again so that only the roll-back's erases are compared.
		fakemtd::ClearJournal();
		EXPECT_EQ(UPDTRollBack(dir.data(), static_cast<int>(dir.size())), 0);
		// The directory is erased first, then zImage and rd.gz, even in the row whose patch
		// failed.
		EXPECT_EQ(OpSequence({"erase"}),
			  (std::vector<std::string>{"erase /dev/mtd5", "erase /dev/mtd1", "erase /dev/mtd2"}));
		ExpectFlashAsBefore(before);
	}
}

// The steps of each attempt, in order: messages and device calls.
struct StepsRow {
	const char *name;
	const char *rule;
	int result;
	std::vector<std::string> messages; // after the skipped RedBoot, before the skipped rd.gz
	// Device calls in journal order, filtered to the operations listed in the test body.
	std::vector<std::string> calls;
};

void PrintTo(const StepsRow &row, std::ostream *os)
{
	*os << row.name;
}

// Prefixes of the per-attempt lines; the rows append the attempt index and "/3]...".
const std::string kErase = "(UPDTDoPatch) Try to Erase MTD Partition(/dev/mtd1), [";
const std::string kWrite = "(UPDTDoPatch) Try to Write MTD Partition(/dev/mtd1), [";
const std::string kVerify = "(UPDTDoPatch) Try to Verify MTD Partition(/dev/mtd1), [";

// UnlockOnce shows that a failed unlock uses up attempt 0 with no erase line. In
// FirstChunkNotErased an attempt goes on after its first 524,288-byte chunk fails to erase, and
// the verify then fails at offset 0. A failed directory rewrite gets no retry and ends the run
// with -1.
const StepsRow kStepsRows[] = {
	{"Clean", "", 0,
	 {kErase + "0/3]...", kWrite + "0/3]...", kVerify + "0/3]...", "UPDTDoPatch: Finish updating [zImage]"},
	 {"resize /dev/mtd1", "unlock /dev/mtd1", "erase /dev/mtd1", "write /dev/mtd1", "read /dev/mtd1",
	  "fismodify /dev/mtd5"}},
	{"UnlockOnce", "unlock /dev/mtd1 1 EIO", 0,
	 {"Could not lock/unlock MTD device: /dev/mtd1, errno = 5", "UPDTDoPatch: unlock [/dev/mtd1] fail", kErase + "1/3]...", kWrite + "1/3]...", kVerify + "1/3]...",
	  "UPDTDoPatch: Finish updating [zImage]"},
	 {"resize /dev/mtd1", "unlock /dev/mtd1", "erase /dev/mtd1", "write /dev/mtd1", "read /dev/mtd1",
	  "fismodify /dev/mtd5"}},
	{"FlipOnce", "read /dev/mtd1 1 flip=0", 0,
	 {kErase + "0/3]...", kWrite + "0/3]...", kVerify + "0/3]...",
	  "(UPDTVerifyFile) compare file [/tmp/patch/zImage] vs [/dev/mtd1] error at offset 0x0", kErase + "1/3]...",
	  kWrite + "1/3]...", kVerify + "1/3]...", "UPDTDoPatch: Finish updating [zImage]"},
	 {"resize /dev/mtd1", "unlock /dev/mtd1", "erase /dev/mtd1", "write /dev/mtd1", "read /dev/mtd1",
	  "unlock /dev/mtd1", "erase /dev/mtd1", "write /dev/mtd1", "read /dev/mtd1", "fismodify /dev/mtd5"}},
	{"FirstChunkNotErased", "erase /dev/mtd1 1 EIO", 0,
	 {kErase + "0/3]...", "Could not erase MTD device: /dev/mtd1, errno = 5",
	  "UPDTDoPatch: QUORMTDErasePartitionRange() 0 - 524288 fail", kWrite + "0/3]...", kVerify + "0/3]...",
	  "(UPDTVerifyFile) compare file [/tmp/patch/zImage] vs [/dev/mtd1] error at offset 0x0", kErase + "1/3]...",
	  kWrite + "1/3]...", kVerify + "1/3]...", "UPDTDoPatch: Finish updating [zImage]"},
	 {"resize /dev/mtd1", "unlock /dev/mtd1", "erase /dev/mtd1", "write /dev/mtd1", "read /dev/mtd1",
	  "unlock /dev/mtd1", "erase /dev/mtd1", "write /dev/mtd1", "read /dev/mtd1", "fismodify /dev/mtd5"}},
	{"DirectoryRewriteFails", "fismodify /dev/mtd5 1 EIO", -1,
	 {kErase + "0/3]...", kWrite + "0/3]...", kVerify + "0/3]...",
	  "QUORMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd5 by ioctl, errno = 5",
	  "UPDTDoPatch: QUORMTDModifyFISEntry() fail"},
	 {"resize /dev/mtd1", "unlock /dev/mtd1", "erase /dev/mtd1", "write /dev/mtd1", "read /dev/mtd1",
	  "fismodify /dev/mtd5"}},
};

class FlashAttemptSteps : public testing::TestWithParam<StepsRow> {};

TEST_P(FlashAttemptSteps, InOrder)
{
	const StepsRow &row = GetParam();
	harness::LogCapture log("/dev/log");
	InstallFlash();
	KeepAll();
	PlanImage("zImage", 0x40000, 0x200000, 1000000, 12);
	const std::vector<FisDirectoryEntry> dir = Directory();
	// Clears the messages logged during setup, so Messages holds only those from UPDTDoPatch.
	log.Clear();
	fakemtd::ClearJournal();
	fakemtd::SetFaults(row.rule);
	EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), row.result);
	fakemtd::SetFaults("");
	// RedBoot is always skipped first; the row's lines follow, starting with zImage.
	std::vector<std::string> want = {"UPDTDoPatch: skip updating [RedBoot]"};
	want.insert(want.end(), row.messages.begin(), row.messages.end());
	// Only a successful run reaches the partitions after zImage and logs that each is skipped.
	if (row.result == 0) {
		for (const char *part : {"rd.gz", "vendor", "RedBoot Config", "FIS directory"})
			want.push_back(std::string("UPDTDoPatch: skip updating [") + part + "]");
	}
	EXPECT_EQ(Messages(log), want);
	// OpSequence keeps only the listed operations, so opens and other calls do not affect the
	// comparison.
	EXPECT_EQ(OpSequence({"resize", "unlock", "erase", "write", "read", "fismodify"}), row.calls);
}

INSTANTIATE_TEST_SUITE_P(Table, FlashAttemptSteps, testing::ValuesIn(kStepsRows),
			 [](const testing::TestParamInfo<StepsRow> &i) { return std::string(i.param.name); });

TEST(FlashDoPatch, NothingToWrite)
{
	harness::LogCapture log("/dev/log");
	const std::vector<std::string> before = InstallFlash();
	KeepAll();
	const std::vector<FisDirectoryEntry> dir = Directory();
	fakemtd::ClearJournal();
	// With no image planned the run succeeds, writes no progress records and changes no device.
	EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), 0);
	EXPECT_EQ(CountLog(log, "UPDTDoPatch: skip updating [RedBoot Config]"), 1);
	EXPECT_TRUE(fakemtd::ProgressSeen('P').empty());
	for (const char *op : {"resize", "unlock", "erase", "write", "fismodify"}) {
		EXPECT_TRUE(Calls(op).empty()) << op;
	}
	ExpectFlashAsBefore(before);

	// A null directory or a zero entry count is rejected with -1, and each logs a parameter error.
	EXPECT_EQ(UPDTDoPatch(nullptr, 6), -1);
	EXPECT_EQ(UPDTDoPatch(dir.data(), 0), -1);
	EXPECT_EQ(CountLog(log, "): parameter error "), 2);
	// With the patch-info count set to zero the run succeeds and sets the byte total to 0.
	gPatchInfoCount = 0;
	EXPECT_EQ(UPDTDoPatch(dir.data(), 6), 0);
	EXPECT_EQ(gllFlashBytesTotal, 0u);
}

// An image shorter than its planned length counts as written.
TEST(FlashDoPatch, ShortImageCountsAsWritten)
{
	harness::LogCapture log("/dev/log");
	InstallFlash();
	KeepAll();
	PlanImage("zImage", 0x40000, 0x200000, 300000, 10);
	// The patch info claims 400,000 bytes while the file holds only 300,000.
	Info("zImage").datalen = 400000;
	const std::vector<FisDirectoryEntry> dir = Directory();
	EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), 0);
	const std::string tail = "/tmp/patch/zImage] only 300000 bytes, 400000 bytes needed";
	// Copy and verify each log the shortfall once, and the run still succeeds.
	EXPECT_EQ(CountLog(log, "(UPDTCopyFile) read file [" + std::string(tail)), 1);
	EXPECT_EQ(CountLog(log, "(UPDTVerifyFile) read file [" + std::string(tail)), 1);
	const std::vector<fakemtd::Call> entries = Calls("fismodify", kFis);
	ASSERT_EQ(entries.size(), 1u);
	// The rewritten entry's length is the planned 400,000, not the 300,000 bytes the file holds.
	EXPECT_EQ(entries[0].c, 400000u);
}

// Only empty images to write: the total is 0 and the progress stays at 60;
// an empty copy fails, so every attempt does.
TEST(FlashDoPatch, EmptyImage)
{
	harness::LogCapture log("/dev/log");
	InstallFlash();
	KeepAll();
	// A zero-length image in a 0x80000 partition.
	PlanImage("zImage", 0x40000, 0x80000, 0, 11);
	const std::vector<FisDirectoryEntry> dir = Directory();
	EXPECT_EQ(UPDTDoPatch(dir.data(), static_cast<int>(dir.size())), -1);
	EXPECT_EQ(gllFlashBytesTotal, 0u);
	// Three failed attempts leave six records that never change.
	EXPECT_EQ(fakemtd::ProgressSeen('P'), std::vector<int>({60, 60, 60, 60, 60, 60}));
	// The run gives up after the third attempt, which logs the "3 counts failed" line.
	EXPECT_EQ(CountLog(log, "Try to Update [/dev/mtd1] 3 counts failed ..."), 1);
}

} // namespace
