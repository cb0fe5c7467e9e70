/*
 * Tests the updater's flash planning routines inside a sandbox with a fake MTD layer.
 * UPDTInitPatchInfo turns a FIS directory into gPatchInfo entries and ErrUPDTAdjustPartitionSize
 * moves erase blocks between partitions. UPDTGetCksum runs the cksum tool, and
 * UPDTCompareImageWithMTD compares an image with the boot loader partition. Table-driven cases
 * reset the globals they rely on (gPatchInfo, gEraseBlockSize, gszUpdaterDir), the patch directory
 * and the fake flash before each call. Log lines are captured from /dev/log and matched by text,
 * and listings of /tmp taken before and after each call show that nothing is left behind or
 * removed.
 */
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "fakemtd_client.h"
#include "files.h"
#include "plant.h"
#include "log_capture.h"
#include "sandbox.h"
#include "updater.h"

// Both /usr/bin/cksum and /usr/lib/cksum-standin are bound to the test tool, so the script below
// can take the first name and still hand over to the second with exec.
HARNESS_SANDBOX_BINDS(TEST_TOOLS_DIR "/cksum", "/usr/bin/cksum", TEST_TOOLS_DIR "/cksum", "/usr/lib/cksum-standin");

// A cksum that misbehaves as /tmp/cksum.mode says, else hands over to the stand-in.
constexpr const char *kOddCksum = R"(#!/bin/sh
mode=$(cat /tmp/cksum.mode 2>/dev/null)
case "$mode:$1" in
long:*) echo "12345678901234567890 1234567890123456789 $1"; exit 0 ;;
oneword:*) printf '4242'; exit 0 ;;
exit1:*) echo "77 88 $1"; exit 1 ;;
copyfails:/dev/*) ;;
copyfails:*) exit 1 ;;
bothfail:*) exit 1 ;;
esac
exec /usr/lib/cksum-standin "$@"
)";

// Called with each test's full name: every test gets the fake MTD preloaded, and only
// ChecksumToolOutput has /usr/bin/cksum replaced by kOddCksum, so all other tests see the plain
// tool.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	fakemtd::Preload(box);
	if (test == "FlashPlan.ChecksumToolOutput")
		box.AddTool("/usr/bin/cksum", kOddCksum);
}

namespace {

namespace fs = std::filesystem;

// One erase block, 64 KiB. The directory rows are multiples of it, and balances and the flash
// limit are counted in it.
constexpr uint32_t kEb = 0x10000;
// FreshPatchDir points gszUpdaterDir here and makes it the working directory, so images are found
// by bare name.
constexpr const char *kPatchDir = "/tmp/patch";

// One row of the test FIS directory, all values in bytes.
struct DirRow {
	const char *name;
	uint32_t base;
	uint32_t size;
	uint32_t datalen;
};

// 103 erase blocks from RedBoot to the end of the directory partition.
const std::vector<DirRow> kDirectory = {
	{"RedBoot", 0x0, 0x40000, 0x20000},
	{"zImage", 0x40000, 0x200000, 0x180000},
	{"rd.gz", 0x240000, 0x400000, 0x300000},
	{"vendor", 0x640000, 0x10000, 0x8000},
	{"RedBoot Config", 0x650000, 0x10000, 0x1000},
	{"FIS directory", 0x660000, 0x10000, 0x10000},
};

// memset zeroes every field first, so a name shorter than the field ends in NUL. strnlen caps the
// copy at the field's size, so a longer name is cut. Each entry gets the same mem_base, 0x8000.
std::vector<FisDirectoryEntry> MakeDirectory(const std::vector<DirRow> &rows)
{
	std::vector<FisDirectoryEntry> dir;
	for (const DirRow &r : rows) {
		FisDirectoryEntry e;
		memset(&e, 0, sizeof(e));
		memcpy(e.name, r.name, strnlen(r.name, sizeof(e.name)));
		e.flash_base = r.base;
		e.size = r.size;
		e.data_length = r.datalen;
		e.mem_base = 0x8000;
		dir.push_back(e);
	}
	return dir;
}

// Only the boot loader at /dev/mtd0 and the directory partition at /dev/mtd5 exist. The planning
// loop expects gEraseBlockSize to equal fisEraseSize, so the erase size comes from the directory
// partition's device.
void InstallFlash(uint32_t fisEraseSize = kEb)
{
	fakemtd::Install({
		{"/dev/mtd0", "RedBoot", 0x0, 0x40000, kEb},
		{"/dev/mtd5", "FIS directory", 0x660000, 0x10000, fisEraseSize},
	});
}

// A 200-byte boot loader image; /dev/mtd0 holds it followed by erased flash.
std::string BootImage()
{
	// Byte i is (13 i + 7) mod 256, giving 7, 20, 33 and so on, so a single flipped bit anywhere
	// changes the image.
	std::string s;
	for (int i = 0; i < 200; ++i)
		s += static_cast<char>((i * 13 + 7) & 0xFF);
	return s;
}

// A file of size bytes that costs no room.
void Sparse(const std::string &name, uint64_t size)
{
	std::string path = std::string(kPatchDir) + "/" + name;
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0) << path;
	// The file was just truncated to 0, so this leaves a hole of size bytes. The updater sees the
	// length, but a 100-block image takes no disk space.
	ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
	close(fd);
}

void FreshPatchDir()
{
	// Removing the previous case's images leaves only what this case writes. The directory is then
	// named in gszUpdaterDir and made the working directory.
	fs::remove_all(kPatchDir);
	fs::create_directories(kPatchDir);
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchDir);
	ASSERT_EQ(chdir(kPatchDir), 0);
}

// Expected state of one gPatchInfo entry after planning. CheckEntry also expects delta to be 0 for
// every entry, since planning moves no blocks.
struct Expect {
	int index;
	uint32_t start;
	uint32_t size;
	uint32_t datalen;
	int32_t balance;
	int32_t fneedupdate;
};

void CheckEntry(const Expect &e)
{
	const PATCHINFO &p = gPatchInfo[e.index];
	// part may be null for an entry the plan never filled, hence "(none)".
	SCOPED_TRACE(p.part ? p.part : "(none)");
	EXPECT_EQ(p.start, e.start);
	EXPECT_EQ(p.size, e.size);
	EXPECT_EQ(p.datalen, e.datalen);
	EXPECT_EQ(p.balance, e.balance);
	EXPECT_EQ(p.delta, 0);
	EXPECT_EQ(p.fneedupdate, e.fneedupdate);
}

// Kept as the directory has it: not written.
Expect Kept(int index)
{
	// Balance is the partition's whole blocks minus the blocks its data length rounds up to. For
	// rd.gz, 0x400000 / kEb = 64 and 0x300000 needs 48, so the balance is 16, as in the expected
	// log line.
	const DirRow &r = kDirectory[index];
	int32_t need = static_cast<int32_t>((r.datalen + kEb - 1) / kEb);
	return {index, r.base, r.size, r.datalen, static_cast<int32_t>(r.size / kEb) - need, 0};
}

Expect Written(int index, uint32_t datalen)
{
	const DirRow &r = kDirectory[index];
	// datalen is widened to 64 bits so adding kEb - 1 cannot wrap for lengths near 4 GiB. For
	// zImage at 32 blocks plus one byte, need is 33 and 0x200000 / kEb is 32, so the balance is
	// -1.
	int32_t need = static_cast<int32_t>((uint64_t{datalen} + kEb - 1) / kEb);
	return {index, r.base, r.size, datalen, static_cast<int32_t>(r.size / kEb) - need, 1};
}

// The fixed name the comparison's copy once had in /tmp.
constexpr const char *kOldScratch = "/tmp/imgbuff.tmp";

// Another user's directory with an entry of theirs at path.
void PlantFullDirectory(const std::string &path)
{
	// A world-writable directory owned by uid 1000 with a file "kept" inside; callers check that
	// both survive and keep their owner.
	ASSERT_NO_FATAL_FAILURE(harness::Plant(path, harness::Planted::Directory, {.mode = 0777, .owner = 1000}));
	ASSERT_NO_FATAL_FAILURE(
		harness::Plant(path + "/kept", harness::Planted::File, {.mode = 0644, .owner = 1000, .text = "user"}));
}

// The names in /tmp: the comparison leaves none behind.
std::set<std::string> TmpNames()
{
	// Only names are compared, so an equal set before and after a call shows it created and
	// removed no entry in /tmp.
	std::set<std::string> names;
	for (const auto &e : fs::directory_iterator("/tmp"))
		names.insert(e.path().filename().string());
	return names;
}

// Flash size is the directory partition's end minus the boot loader base: 0x660000 + 0x10000 - 0 =
// 0x670000, which is 103 blocks. The cases show that only images planned as written count against
// it; kept partitions count none.
TEST(FlashPlan, Planning)
{
	const std::string boot = BootImage();
	struct Case {
		const char *name;
		std::function<void()> files;                          // in the patch directory
		std::function<void(std::vector<DirRow> &)> directory; // changes to kDirectory
		uint32_t fisEraseSize;
		// What UPDTInitPatchInfo must return, 0 or -1.
		int result;
		std::vector<Expect> entries;
		std::vector<std::string> logs;
		std::vector<std::string> absent; // lines that must not be logged
	};
	const std::vector<Case> cases = {
		{"no image in the patch",
		 [] {},
		 nullptr,
		 kEb,
		 0,
		 {Kept(0), Kept(1), Kept(2), Kept(3), Kept(4), Kept(5)},
		 {"file [zImage] not included in the patch package ", "flashsize = 0x00670000, eraseblock = 0x00010000",
		  "PATCHINFO: part[rd.gz] file[rd.bin] start = [0x00240000] size[0x4194304] datalen=[0x00300000] nblock[0] "
		  "balance[16] fneedupdate[0]"},
		 {}},
		{"image of exactly n blocks",
		 [] { Sparse("zImage", 32 * kEb); },
		 nullptr,
		 kEb,
		 0,
		 {Kept(0), Written(1, 32 * kEb), Kept(2)},
		 {"PATCHINFO: part[zImage] file[zImage] start = [0x00040000] size[0x2097152] datalen=[0x00200000] "
		  "nblock[32] balance[0] fneedupdate[1]"},
		 {}},
		{"image one byte over n blocks",
		 [] { Sparse("zImage", 32 * kEb + 1); },
		 nullptr,
		 kEb,
		 0,
		 {Written(1, 32 * kEb + 1)},
		 {"PATCHINFO: part[zImage] file[zImage] start = [0x00040000] size[0x2097152] datalen=[0x00200001] "
		  "nblock[33] balance[-1] fneedupdate[1]"},
		 {}},
		{"empty image needs no block",
		 [] { Sparse("rd.bin", 0); },
		 nullptr,
		 kEb,
		 0,
		 {Written(2, 0)},
		 {},
		 {}},
		{"blocks up to the flash limit",
		 [] {
			 // 100 + 3 blocks is exactly the 103 the flash holds, so the plan passes.
			 Sparse("zImage", 100 * kEb);
			 Sparse("rd.bin", 3 * kEb);
		 },
		 nullptr,
		 kEb,
		 0,
		 {Written(1, 100 * kEb), Written(2, 3 * kEb)},
		 {},
		 {}},
		{"one block over the flash limit",
		 [] {
			 // 3 blocks and one byte round up to 4, giving 104 in total, one over the limit, as
			 // the expected log says.
			 Sparse("zImage", 100 * kEb);
			 Sparse("rd.bin", 3 * kEb + 1);
		 },
		 nullptr,
		 kEb,
		 -1,
		 {Written(1, 100 * kEb), Written(2, 3 * kEb + 1)},
		 {"the binary size exceeds flash size limit(total = 104)"},
		 {}},
		{"equal boot loader counts no block",
		 [&] {
			 harness::WriteText(std::string(kPatchDir) + "/RedBoot.msys", boot);
			 fakemtd::Write("/dev/mtd0", boot);
			 // zImage alone fills all 103 blocks, so the plan passes only if the matching boot
			 // loader adds no block.
			 Sparse("zImage", 103 * kEb);
		 },
		 nullptr,
		 kEb,
		 0,
		 {Kept(0), Written(1, 103 * kEb)},
		 {"Skipping RedBoot.msys due to the checksum matches the given MTD or one of white list checksums"},
		 {}},
		{"different boot loader is written",
		 [&] {
			 harness::WriteText(std::string(kPatchDir) + "/RedBoot.msys", boot);
			 std::string old = boot;
			 // Flipping one bit makes the checksums differ. The 200-byte image then needs one
			 // block, and 1 + 103 = 104 goes over the limit.
			 old[199] = static_cast<char>(old[199] ^ 1);
			 fakemtd::Write("/dev/mtd0", old);
			 Sparse("zImage", 103 * kEb);
		 },
		 nullptr,
		 kEb,
		 -1,
		 {Written(0, 200), Written(1, 103 * kEb)},
		 {"the binary size exceeds flash size limit(total = 104)"},
		 {"Skipping RedBoot.msys due to the checksum matches the given MTD or one of white list checksums"}},
		// Neither the same nor different: the plan stops before anything is written.
		{"unreadable boot loader partition stops the plan",
		 [&] {
			 harness::WriteText(std::string(kPatchDir) + "/RedBoot.msys", boot);
			 // With no /dev/mtd0 there is no checksum to compare, and the plan returns -1 before
			 // filling any entry.
			 unlink("/dev/mtd0");
		 },
		 nullptr,
		 kEb,
		 -1,
		 {},
		 {"cannot compare RedBoot.msys with /dev/mtd0: no checksum of /dev/mtd0",
		  "cannot tell whether [RedBoot.msys] is on the flash already"},
		 {"Skipping RedBoot.msys due to the checksum matches the given MTD or one of white list checksums"}},
		{"equal boot loader beside a user's directory at the old scratch name",
		 [&] {
			 harness::WriteText(std::string(kPatchDir) + "/RedBoot.msys", boot);
			 fakemtd::Write("/dev/mtd0", boot);
			 // The planted directory must neither stop the comparison nor be changed. It exists
			 // before the /tmp snapshot, so the snapshot check also shows it stays.
			 PlantFullDirectory(kOldScratch);
		 },
		 nullptr,
		 kEb,
		 0,
		 {Kept(0)},
		 {"Skipping RedBoot.msys due to the checksum matches the given MTD or one of white list checksums"},
		 {"fail to copy Image"}},
		{"boot loader name in other letter case is an ordinary image",
		 [&] {
			 // This is set after UPDTSetupImageTables has filled the table, so entry 0 names the
			 // file in upper case. The skip check does not apply, and the 200-byte image is
			 // planned as written.
			 gPatchInfo[0].file = "RedBoot.MSYS";
			 harness::WriteText(std::string(kPatchDir) + "/RedBoot.MSYS", boot);
			 fakemtd::Write("/dev/mtd0", boot);
		 },
		 nullptr,
		 kEb,
		 0,
		 {Written(0, 200)},
		 {},
		 {"Skipping RedBoot.MSYS due to the checksum matches the given MTD or one of white list checksums"}},
		{"directory names in other letter case",
		 [] { Sparse("zImage", 103 * kEb); },
		 [](std::vector<DirRow> &d) {
			 // Names still match across letter case, so the size stays 0x670000. In the next case
			 // an extra entry ending at 0x680000 overrides this one: 104 blocks, enough for a
			 // 104-block zImage.
			 d[0].name = "REDBOOT";
			 d[5].name = "fis directory";
		 },
		 kEb,
		 0,
		 {Kept(0), Written(1, 103 * kEb), Kept(5)},
		 {"flashsize = 0x00670000, eraseblock = 0x00010000"},
		 {}},
		{"a later directory partition entry overrides",
		 [] { Sparse("zImage", 104 * kEb); },
		 [](std::vector<DirRow> &d) { d.push_back({"FIS directory", 0x670000, 0x10000, 0}); },
		 kEb,
		 0,
		 {Written(1, 104 * kEb), Kept(5)},
		 {"flashsize = 0x00680000, eraseblock = 0x00010000"},
		 {}},
		{"no directory partition entry",
		 [] {},
		 [](std::vector<DirRow> &d) { d.pop_back(); },
		 kEb,
		 -1,
		 {},
		 {"ulAddrMtd7 = 0, ulAddrMtd0 = 0, ulSizeMtd7 = 0", "flashsize == 0"},
		 {}},
		{"directory partition not above the boot loader",
		 [] {},
		 [](std::vector<DirRow> &d) { d[5].base = 0; },
		 kEb,
		 -1,
		 {},
		 {"ulAddrMtd7 = 0, ulAddrMtd0 = 0, ulSizeMtd7 = 10000", "flashsize == 0"},
		 {}},
		{"flash size wrapping to 0",
		 [] {},
		 [](std::vector<DirRow> &d) {
			 // In 32 bits the end 0xFFFF0000 + 0x20000 wraps to 0x10000, and minus the boot loader
			 // base 0x10000 the size is 0. The address line logged by the previous two cases must
			 // not appear.
			 d[0].base = 0x10000;
			 d[5].base = 0xFFFF0000;
			 d[5].size = 0x20000;
		 },
		 kEb,
		 -1,
		 {},
		 {"flashsize == 0"},
		 {"ulAddrMtd7 = ffff0000, ulAddrMtd0 = 10000, ulSizeMtd7 = 20000"}},
		{"erase size 0",
		 [] { Sparse("zImage", kEb); },
		 nullptr,
		 0,
		 -1,
		 {},
		 {"gEraseBlockSize == 0"},
		 {}},
		{"partition missing from the directory",
		 [] { Sparse("zImage", kEb); },
		 [](std::vector<DirRow> &d) { d.erase(d.begin() + 3); },
		 kEb,
		 -1,
		 {Kept(0), Written(1, kEb), Kept(2), {3, 0, 0, 0, 0, 0}},
		 {"get idx of partition 3 [vendor] fail"},
		 {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FreshPatchDir();
		InstallFlash(c.fisEraseSize);
		// gPatchInfo is cleared and refilled by UPDTSetupImageTables before files() runs, so a
		// case may edit an entry, as the letter-case case does.
		memset(gPatchInfo, 0, sizeof(gPatchInfo));
		UPDTSetupImageTables(0);
		// Cleared so the check after the call shows the value UPDTInitPatchInfo itself stored.
		gEraseBlockSize = 0;
		fs::remove_all(kOldScratch);
		c.files();
		// Taken after files(), so anything a case plants in /tmp is part of the expected listing.
		const std::set<std::string> tmp = TmpNames();
		std::vector<DirRow> rows = kDirectory;
		if (c.directory)
			c.directory(rows);
		std::vector<FisDirectoryEntry> dir = MakeDirectory(rows);
		// Capture starts just before the call, so only that call's lines are matched.
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTInitPatchInfo(dir.data(), static_cast<int>(dir.size())), c.result);
		EXPECT_EQ(gEraseBlockSize, c.fisEraseSize);
		for (const Expect &e : c.entries)
			CheckEntry(e);
		for (const std::string &line : c.logs)
			EXPECT_TRUE(log.Has(line)) << line;
		for (const std::string &line : c.absent)
			EXPECT_FALSE(log.Has(line)) << line;
		EXPECT_EQ(TmpNames(), tmp);
	}
}

// Each refusal returns -1 and logs a line beginning with the function name. With
// UPDTSetupImageTables(1), the device query fails against the fake flash installed here.
TEST(FlashPlan, PlanningRefusals)
{
	struct {
		const char *name;
		bool withArray;
		int count;
		int bootDevice;
		const char *log;
	} cases[] = {
		{"no directory", false, 6, 0, "parameter error "},
		{"count 0", true, 0, 0, "parameter error "},
		{"negative count", true, -1, 0, "parameter error "},
		{"no directory partition device", true, 6, 1, "fail to get device info"},
	};
	std::vector<FisDirectoryEntry> dir = MakeDirectory(kDirectory);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		FreshPatchDir();
		InstallFlash();
		UPDTSetupImageTables(c.bootDevice);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTInitPatchInfo(c.withArray ? dir.data() : nullptr, c.count), -1);
		auto entry = log.Find(c.log);
		ASSERT_TRUE(entry.has_value()) << c.log;
		// rfind with position 0 returns 0 only when the message starts with "UPDTInitPatchInfo(".
		EXPECT_EQ(entry->message.rfind("UPDTInitPatchInfo(", 0), 0u) << entry->message;
	}
	// Without the directory partition's device the query itself fails.
	FreshPatchDir();
	// Only the boot loader device is installed and /dev/mtd5 is unlinked, so the directory
	// partition has no device node at all.
	fakemtd::Install({{"/dev/mtd0", "RedBoot", 0x0, 0x40000, kEb}});
	unlink("/dev/mtd5");
	UPDTSetupImageTables(0);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTInitPatchInfo(dir.data(), static_cast<int>(dir.size())), -1);
	EXPECT_TRUE(log.Has("fail to get device info"));
}

// A partition as handed to ErrUPDTAdjustPartitionSize. A positive balance is spare blocks, a
// negative one is blocks lacking.
struct Row {
	const char *part;
	uint32_t start; // in erase blocks
	uint32_t size;  // in erase blocks
	int32_t balance;
};

// delta is blocks gained (positive) or given (negative). fneedupdate is expected 1 only where
// start or size changed.
struct After {
	uint32_t start; // in erase blocks
	uint32_t size;  // in erase blocks
	int32_t balance;
	int32_t delta;
	int32_t fneedupdate;
};

// Each lacking block comes from the donor with the largest balance, ties going to the earlier one.
// Vendor, RedBoot Config and FIS directory never give. In the first case rd.gz (5) gives both
// blocks: zImage grows to 34, and rd.gz moves to 38 and shrinks to 62. When a lack remains, deltas
// and balances stay changed, but no start or size does.
TEST(FlashPlan, Repartitioning)
{
	// The flash set's order: RedBoot, zImage, rd.gz, then the fixed partitions.
	auto table = [](int32_t b0, int32_t b1, int32_t b2, int32_t vendor) {
		return std::vector<Row>{{"RedBoot", 0, 4, b0},        {"zImage", 4, 32, b1},
					{"rd.gz", 36, 64, b2},        {"vendor", 100, 1, vendor},
					{"RedBoot Config", 101, 1, 0}, {"FIS directory", 102, 1, 0}};
	};
	// The three fixed partitions are unchanged in most cases. with() appends them and sets
	// vendor's balance, the only one a case varies.
	const std::vector<After> fixedTail = {{100, 1, 0, 0, 0}, {101, 1, 0, 0, 0}, {102, 1, 0, 0, 0}};
	auto with = [&](std::vector<After> head, int32_t vendorBalance = 0) {
		std::vector<After> all = head;
		all.insert(all.end(), fixedTail.begin(), fixedTail.end());
		all[3].balance = vendorBalance;
		return all;
	};
	struct {
		const char *name;
		std::vector<Row> rows;
		int count;
		int result;
		std::vector<After> after;
		bool negativeBalance;
	} cases[] = {
		{"zImage takes two blocks from rd.gz",
		 table(1, -2, 5, 9),
		 6,
		 0,
		 with({{0, 4, 1, 0, 0}, {4, 34, 0, 2, 1}, {38, 62, 3, -2, 1}}, 9),
		 false},
		{"ties go to the earlier donor",
		 table(-2, 1, 1, 0),
		 6,
		 0,
		 with({{0, 6, 0, 2, 1}, {6, 31, 0, -1, 1}, {37, 63, 0, -1, 1}}),
		 false},
		{"the boot loader partition gives blocks too",
		 table(3, -1, 3, 0),
		 6,
		 0,
		 with({{0, 3, 2, -1, 1}, {3, 33, 0, 1, 1}, {36, 64, 3, 0, 0}}),
		 false},
		{"no donor left: blocks moved so far stay",
		 table(0, -3, 2, 0),
		 6,
		 -1,
		 with({{0, 4, 0, 0, 0}, {4, 32, -1, 2, 0}, {36, 64, 0, -2, 0}}),
		 true},
		{"a fixed partition never gives",
		 table(0, -1, 0, 5),
		 6,
		 -1,
		 with({{0, 4, 0, 0, 0}, {4, 32, -1, 0, 0}, {36, 64, 0, 0, 0}}, 5),
		 true},
		{"a fixed partition takes but neither grows nor moves",
		 table(0, 0, 2, -1),
		 6,
		 0,
		 [] {
			 // rd.gz covers vendor's lack, so vendor's balance becomes 0 with delta 1. Its start
			 // and size stay 100 and 1, and fneedupdate stays 0; rd.gz shrinks to 63.
			 std::vector<After> a = {{0, 4, 0, 0, 0}, {4, 32, 0, 0, 0}, {36, 63, 1, -1, 1},
						 {100, 1, 0, 1, 0}, {101, 1, 0, 0, 0}, {102, 1, 0, 0, 0}};
			 return a;
		 }(),
		 false},
		{"nothing lacks blocks: nothing changes",
		 table(1, 0, 3, 0),
		 6,
		 0,
		 with({{0, 4, 1, 0, 0}, {4, 32, 0, 0, 0}, {36, 64, 3, 0, 0}}),
		 false},
		// Entries past the count are left alone, even with a shift pending.
		{"the second pass stops at the count",
		 {{"vendor", 0, 1, -1}, {"rd.gz", 1, 8, 2}, {"zImage", 9, 8, 0}},
		 2,
		 0,
		 {{0, 1, 0, 1, 0}, {1, 7, 1, -1, 1}, {9, 8, 0, 0, 0}},
		 false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		gEraseBlockSize = kEb;
		// The table is full size and zeroed, so entries past the rows are empty.
		std::vector<PATCHINFO> t(UPDT_PATCH_INFO_MAX);
		memset(t.data(), 0, t.size() * sizeof(PATCHINFO));
		// start and size are in bytes, blocks times kEb. datalen is 0x1234 only so the check can
		// show it is left alone.
		for (size_t i = 0; i < c.rows.size(); ++i)
			t[i] = {c.rows[i].part, c.rows[i].part, c.rows[i].start * kEb, 0x1234, c.rows[i].size * kEb,
				c.rows[i].balance, 0, 0, 1};
		harness::LogCapture log("/dev/log");
		// The last case passes 2 for three rows: zImage is not shifted although rd.gz shrank.
		EXPECT_EQ(ErrUPDTAdjustPartitionSize(t.data(), c.count), c.result);
		ASSERT_EQ(c.after.size(), c.rows.size());
		for (size_t i = 0; i < c.after.size(); ++i) {
			SCOPED_TRACE(t[i].part);
			EXPECT_EQ(t[i].start, c.after[i].start * kEb);
			EXPECT_EQ(t[i].size, c.after[i].size * kEb);
			EXPECT_EQ(t[i].balance, c.after[i].balance);
			EXPECT_EQ(t[i].delta, c.after[i].delta);
			EXPECT_EQ(t[i].fneedupdate, c.after[i].fneedupdate);
			EXPECT_EQ(t[i].datalen, 0x1234u);
		}
		// "negative balance" is logged exactly when a lack remains, on a line starting with the
		// function name.
		auto entry = log.Find("negative balance");
		EXPECT_EQ(entry.has_value(), c.negativeBalance);
		if (entry) {
			EXPECT_EQ(entry->message.rfind("ErrUPDTAdjustPartitionSize(", 0), 0u) << entry->message;
		}
	}
}

// A damaged directory or a tiny erase size can make the lack run to billions of
// blocks: the moves end where the single moves would, without making them one by one.
TEST(FlashPlan, RepartitioningLargeLack)
{
	// With gEraseBlockSize 1 below, starts and sizes count blocks directly. Expected values that
	// go below 0 wrap modulo 2^32.
	auto make = [](int32_t b0, int32_t b1, int32_t b2) {
		std::vector<PATCHINFO> t(UPDT_PATCH_INFO_MAX);
		memset(t.data(), 0, t.size() * sizeof(PATCHINFO));
		const char *parts[] = {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS directory"};
		int32_t balances[] = {b0, b1, b2, 0, 0, 0};
		for (int i = 0; i < 6; ++i)
			t[i] = {parts[i], parts[i], static_cast<uint32_t>(i) * 0x100, 0, 0x100, balances[i], 0, 0, 1};
		return t;
	};
	gEraseBlockSize = 1;
	// rd.gz gives first, then the two donors take turns, RedBoot first.
	auto t = make(1000000000, -1500000000, 1000000001);
	// rd.gz's one extra block goes first, leaving both donors at 1,000,000,000 and the lack at
	// 1,499,999,999. Taking turns, RedBoot first, each gives 750,000,000 in all, leaving
	// 250,000,000 and 250,000,001.
	EXPECT_EQ(ErrUPDTAdjustPartitionSize(t.data(), 6), 0);
	EXPECT_EQ(t[0].balance, 250000000);
	EXPECT_EQ(t[0].delta, -750000000);
	EXPECT_EQ(t[1].balance, 0);
	EXPECT_EQ(t[1].delta, 1500000000);
	EXPECT_EQ(t[2].balance, 250000001);
	EXPECT_EQ(t[2].delta, -750000000);
	// RedBoot shrank by 750,000,000, so zImage starts that much lower, wrapped in 32 bits. zImage
	// grew by 1,500,000,000, so rd.gz starts 750,000,000 higher.
	EXPECT_EQ(t[1].start, 0x100u - 750000000u);
	EXPECT_EQ(t[2].size, 0x100u - 750000000u);
	EXPECT_EQ(t[2].start, 0x200u + 750000000u);

	// Not enough to give: every donor comes down to 0 and the rest stays lacking.
	t = make(5, -2000000000, 7);
	harness::LogCapture log("/dev/log");
	// The donors hold 5 + 7 = 12 blocks. Both end at 0, and zImage's lack shrinks by 12 only.
	EXPECT_EQ(ErrUPDTAdjustPartitionSize(t.data(), 6), -1);
	EXPECT_EQ(t[0].balance, 0);
	EXPECT_EQ(t[1].balance, -2000000000 + 12);
	EXPECT_EQ(t[1].delta, 12);
	EXPECT_EQ(t[2].balance, 0);
	EXPECT_TRUE(log.Has("negative balance"));

	// A lack of 2^31 blocks cannot be counted as gained: refused, nothing moved.
	t = make(INT32_MAX, INT32_MIN, INT32_MAX);
	// A gain of 2^31 does not fit in an int32 delta, so the call refuses before moving any block.
	EXPECT_EQ(ErrUPDTAdjustPartitionSize(t.data(), 6), -1);
	EXPECT_EQ(t[0].balance, INT32_MAX);
	EXPECT_EQ(t[1].delta, 0);
	EXPECT_EQ(t[2].delta, 0);
}

TEST(FlashPlan, Checksum)
{
	harness::WriteText("/tmp/check", "123456789");
	struct {
		const char *path;
		int result;
		const char *crc;
		const char *size;
		const char *log; // nullptr: nothing logged
	} cases[] = {
		{"/tmp/check", 0, "3421780262", "9", nullptr},
		// The tool started: an unreadable file leaves empty texts, not a failure.
		{"/tmp/missing", 0, "", "", "Fail to get checksum, err="},
		{"/tmp/check", 0, "3421780262", "9", nullptr},
	};
	// The first case is repeated after the failing one to show the failure leaves nothing behind
	// that changes a later call.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		harness::LogCapture log("/dev/log");
		// Buffers start non-empty, so a case can see they were overwritten, with empty strings
		// where the tool gave nothing.
		char crc[16] = "x", size[16] = "y";
		EXPECT_EQ(UPDTGetCksum(c.path, crc, size), c.result);
		EXPECT_STREQ(crc, c.crc);
		EXPECT_STREQ(size, c.size);
		if (c.log) {
			auto entry = log.Find(c.log, false);
			ASSERT_TRUE(entry.has_value()) << c.log;
			// Masking with 7 keeps the syslog severity and drops the facility bits.
			EXPECT_EQ(entry->priority & 7, LOG_ERR);
			EXPECT_EQ(entry->message.rfind("updater_flash_plan.cpp:", 0), 0u) << entry->message;
		} else {
			EXPECT_TRUE(log.Entries().empty());
		}
	}
	// The command line of the tool and the path has 256 characters at most.
	std::string longDir = "/tmp/" + std::string(220, 'd');
	fs::create_directories(longDir);
	// 225 + 1 + 14 = 240 characters, which is 255 - 15. Appending "g" gives 241, the shortest
	// length refused, with -1 and a log naming the path.
	std::string fits = longDir + "/" + std::string(255 - 15 - longDir.size() - 1, 'f');
	std::string over = fits + "g";
	harness::WriteText(fits, "123456789");
	harness::WriteText(over, "123456789");
	char crc[16], size[16];
	EXPECT_EQ(UPDTGetCksum(fits.c_str(), crc, size), 0);
	EXPECT_STREQ(crc, "3421780262");
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTGetCksum(over.c_str(), crc, size), -1);
	EXPECT_TRUE(log.HasPrefix("Fail to get checksum of " + over));
}

// The result is 0 when image and partition match, 1 when they differ, and -1 when a checksum or
// the copy is missing. Planted entries at the old scratch name must keep their content, owner and
// link target.
TEST(FlashPlan, CompareWithBootLoaderPartition)
{
	const std::string image = BootImage();
	// The 256-byte partition holds the 200-byte image and 56 erased 0xFF bytes. "erased tail
	// differs" shows the bytes past the image are compared too.
	std::string padded = image + std::string(56, '\xFF');
	std::string changed = padded;
	changed[10] = static_cast<char>(changed[10] ^ 0x40);
	// 300 bytes, of which the partition holds only the first 256, so the two differ.
	std::string larger = image + std::string(100, 'x');
	// What another user left at the name the copy once had: the copy has no
	// name now, so none of it is used, followed or removed.
	enum Scratch { kNone, kLink, kStale, kDir, kFullDir };
	struct {
		const char *name;
		std::string imageBytes; // "" and !imagePresent: no image file
		bool imagePresent;
		uint32_t length;
		std::string flash; // "" : no /dev/mtd0
		Scratch scratch;
		int result;
		const char *log;
	} cases[] = {
		{"equal after padding", image, true, 200, padded, kNone, 0, nullptr},
		{"differs", image, true, 200, changed, kNone, 1, nullptr},
		{"erased tail differs", image, true, 200, image + std::string(55, '\xFF') + "\x7F", kNone, 1, nullptr},
		{"image larger than the partition", larger, true, 300, larger.substr(0, 256), kNone, 1, nullptr},
		// Nothing to compare is neither the same nor different.
		{"unreadable partition", image, true, 200, "", kNone, -1,
		 "cannot compare RedBoot.msys with /dev/mtd0: no checksum of /dev/mtd0"},
		{"image missing", "", false, 200, padded, kNone, -1,
		 "fail to copy Image (RedBoot.msys) to a temp file. WEXITSTATUS()=1"},
		{"link at the old scratch name", image, true, 200, padded, kLink, 0, nullptr},
		{"file at the old scratch name", image, true, 200, padded, kStale, 0, nullptr},
		{"empty directory at the old scratch name", image, true, 200, padded, kDir, 0, nullptr},
		{"directory with entries at the old scratch name", image, true, 200, padded, kFullDir, 0, nullptr},
		{"directory with entries at the old scratch name, image differs", image, true, 200, changed, kFullDir, 1,
		 nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		FreshPatchDir();
		if (c.imagePresent)
			harness::WriteText(std::string(kPatchDir) + "/RedBoot.msys", c.imageBytes);
		// A partition behind the boot loader: the flash has room for the larger image.
		const fakemtd::Device config{"/dev/mtd1", "RedBoot Config", 0x10000, kEb, kEb};
		if (c.flash.empty()) {
			fakemtd::Install({config});
			unlink("/dev/mtd0");
		} else {
			fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, static_cast<uint32_t>(c.flash.size()), kEb}, config});
			fakemtd::Write("/dev/mtd0", c.flash);
		}
		fs::remove_all(kOldScratch);
		fs::remove("/tmp/victim");
		// The link case points at this file; its text must still be "victim" after the call.
		harness::WriteText("/tmp/victim", "victim");
		switch (c.scratch) {
		case kNone:
			break;
		case kLink:
			ASSERT_NO_FATAL_FAILURE(
				harness::Plant(kOldScratch, harness::Planted::Link, {.other = "/tmp/victim", .owner = 1000}));
			break;
		case kStale:
			ASSERT_NO_FATAL_FAILURE(harness::Plant(kOldScratch, harness::Planted::File,
							       {.mode = 0666, .owner = 1000, .text = padded}));
			break;
		case kDir:
			ASSERT_NO_FATAL_FAILURE(
				harness::Plant(kOldScratch, harness::Planted::Directory, {.mode = 0777, .owner = 1000}));
			break;
		case kFullDir:
			ASSERT_NO_FATAL_FAILURE(PlantFullDirectory(kOldScratch));
			break;
		}
		const std::set<std::string> tmp = TmpNames();
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTCompareImageWithMTD("RedBoot.msys", c.length), c.result);
		if (c.log) {
			EXPECT_TRUE(log.HasPrefix(c.log)) << c.log;
		}
		EXPECT_EQ(harness::ReadText("/tmp/victim"), "victim");
		// Equal listings show the copy used for the comparison left no entry in /tmp.
		EXPECT_EQ(TmpNames(), tmp);
		struct stat st;
		switch (c.scratch) {
		case kNone:
			break;
		case kLink:
			EXPECT_EQ(fs::read_symlink(kOldScratch), "/tmp/victim");
			break;
		case kStale:
			EXPECT_EQ(harness::ReadText(kOldScratch), padded);
			break;
		case kDir:
			EXPECT_TRUE(fs::is_empty(kOldScratch));
			break;
		case kFullDir:
			EXPECT_EQ(harness::ReadText(std::string(kOldScratch) + "/kept"), "user");
			break;
		}
		if (c.scratch != kNone) {
			ASSERT_EQ(lstat(kOldScratch, &st), 0);
			EXPECT_EQ(st.st_uid, 1000u);
		}
		if (!c.flash.empty()) {
			// The comparison only reads the partition, so its bytes are unchanged.
			EXPECT_EQ(fakemtd::Contents("/dev/mtd0"), c.flash);
		}
	}
}

// UPDTGetCksum returns 0 in every mode here. The words it finds decide the texts, and missing
// words are reported in the log.
TEST(FlashPlan, ChecksumToolOutput)
{
	harness::WriteText("/tmp/check", "123456789");
	struct {
		const char *mode;
		const char *crc;
		const char *size;
		const char *log; // nullptr: nothing logged
	} cases[] = {
		// Each word is cut to 15 characters; the rest of it is not the next word.
		{"long", "123456789012345", "123456789012345", nullptr},
		{"oneword", "4242", "", "Fail to get file size, err="},
		// The words count, not how the tool ended.
		{"exit1", "77", "88", nullptr},
		{"bothfail", "", "", "Fail to get checksum, err="},
		{"", "3421780262", "9", nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mode);
		harness::WriteText("/tmp/cksum.mode", c.mode);
		harness::LogCapture log("/dev/log");
		char crc[16] = "x", size[16] = "y";
		EXPECT_EQ(UPDTGetCksum("/tmp/check", crc, size), 0);
		EXPECT_STREQ(crc, c.crc);
		EXPECT_STREQ(size, c.size);
		if (c.log) {
			EXPECT_TRUE(log.HasPrefix(c.log)) << c.log;
		} else {
			EXPECT_TRUE(log.Entries().empty());
		}
	}

	// The comparison with the boot loader partition when the tool gives nothing.
	const std::string image = BootImage();
	const std::string padded = image + std::string(56, '\xFF');
	struct {
		const char *mode;
		int result;
		const char *log;
	} compares[] = {
		{"", 0, nullptr},
		// Without both words of both checksums there is nothing to compare:
		// neither the same nor different.
		{"copyfails", -1, "cannot compare RedBoot.msys with /dev/mtd0: no checksum of its copy"},
		{"bothfail", -1, "cannot compare RedBoot.msys with /dev/mtd0: no checksum of /dev/mtd0"},
		{"oneword", -1, "cannot compare RedBoot.msys with /dev/mtd0: no checksum of /dev/mtd0"},
	};
	for (const auto &c : compares) {
		SCOPED_TRACE(std::string("compare ") + c.mode);
		FreshPatchDir();
		// In copyfails mode the script fails for any path outside /dev, so only the copy lacks a
		// checksum. When both fail, the message names /dev/mtd0.
		harness::WriteText("/tmp/cksum.mode", c.mode);
		harness::WriteText(std::string(kPatchDir) + "/RedBoot.msys", image);
		fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, 256, kEb}});
		fakemtd::Write("/dev/mtd0", padded);
		const std::set<std::string> tmp = TmpNames();
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTCompareImageWithMTD("RedBoot.msys", 200), c.result);
		if (c.log) {
			EXPECT_TRUE(log.HasPrefix(c.log)) << c.log;
		}
		EXPECT_EQ(TmpNames(), tmp);
	}
}

} // namespace
