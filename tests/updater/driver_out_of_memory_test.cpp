// Out of memory inside the driver's entry points: a failed allocation gives
// the function's own answer or its error return (so that a step's roll-back
// still runs), never an exception through the C caller. This program's
// operator new fails on request; an address-space limit stands in for a
// machine without room for a huge input.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot_image_helpers.h"
#include "child.h"
#include "failing_new.h"
#include "files.h"
#include "quorhw/system.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_patch_files.h"
#include "updater_precheck.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	box.AddTool(QUOR_SYSTEM_DUMP_TOOL, boottest::kDumpTool);
}

namespace {

using namespace boottest;
namespace fs = std::filesystem;

// How a call is made in its child.
struct Conditions {
	bool newFails;	 // every operator new throws
	unsigned roomMiB; // address space beyond what the child uses; 0: no limit
};

// 0 when call, made in a child under the conditions, answers expected; 1 for
// another answer, 4 when an exception came through the C call, 128 + signal
// when the child died.
int AnswerInChild(const std::function<int()> &call, int expected, Conditions when)
{
	return harness::InChild([&] {
		if (when.roomMiB && !harness::LimitAddressSpace(when.roomMiB))
			return 3;
		harness::gNewFails = when.newFails;
		try {
			int answer = call();
			harness::gNewFails = false;
			return answer == expected ? 0 : 1;
		} catch (...) {
			harness::gNewFails = false;
			return 4;
		}
	});
}

// The boot partition: a file system of its own at /tmp/bootmnt.
void MakeBootMnt(const std::map<std::string, std::string> &files)
{
	while (umount(kBootMnt) == 0) {
	}
	fs::remove_all(kBootMnt);
	fs::create_directories(kBootMnt);
	ASSERT_EQ(mount("bootpart", kBootMnt, "tmpfs", 0, "mode=0755"), 0);
	for (const auto &[name, content] : files)
		harness::WriteText(Path(kBootMnt, name), content);
}

// Images with manifest lines long enough that no copy of one fits a short
// string's own buffer; the run's patch files opened and kept.
void MakeBootFixture()
{
	Patch patch;
	for (const char *name : kImages)
		patch.images[name] = std::string("new ") + name;
	for (const char *name : kImages)
		patch.extraLines.push_back(std::string("1234567890 4096 ") + name + " 8192 987654321");
	MakePatch(patch);
	MakeBootMnt({{"hda1.tgz", "old hda1"}, {"indexdb.txz", "old indexdb"}, {"checksum.quor", "old manifest\n"}});
	fs::remove_all(kBackupDir);
}

PATCHINFO NeedsUpdate(const char *name)
{
	PATCHINFO e{};
	e.part = e.file = name;
	e.fneedupdate = 1;
	return e;
}

PATCHINFO Planned(const char *name, int32_t balance)
{
	PATCHINFO e{};
	e.part = e.file = name;
	e.balance = balance;
	return e;
}

// One entry point each, with the state it needs made in the test process
// before its two children (one with memory to spare, one without) start.
const struct {
	const char *name;
	void (*setUp)();
	std::function<int()> call;
	int normal;	 // the answer with memory to spare
	int outOfMemory; // the answer when every operator new fails
} kCalls[] = {
	// First, while no patch file is kept open yet.
	{"patch file opened the first time", MakeBootFixture,
	 [] {
		 int fd = UPDTOpenPatchFile("/run/patch/indexdb.txz");
		 if (fd >= 0)
			 close(fd);
		 return fd >= 0 ? 1 : errno == ENOMEM ? -ENOMEM : 0;
	 },
	 1, -ENOMEM},
	{"patch files checked the first time", MakeBootFixture, [] { return UPDTCheckPatchFiles(0); }, UPDT_OK,
	 UPDT_ERR_PATCH_VERSION},
	// From here on the run's patch files are kept open, as after the check.
	{"patch identity",
	 [] {
		 MakeBootFixture();
		 ASSERT_EQ(UPDTCheckPatchFiles(0), UPDT_OK);
	 },
	 [] {
		 PatchIdentity patch{};
		 int err = 0;
		 int r = UPDTGetPatchIdentity(kPatchDir, &patch, &err);
		 return r == 0 ? patch.buildnumber : err;
	 },
	 8100, 8100},
	{"boot image backup", MakeBootFixture,
	 [] {
		 PATCHINFO table[] = {NeedsUpdate("hda1.tgz"), NeedsUpdate("indexdb.txz")};
		 return QUORBootBackupPatch(table, 2);
	 },
	 0, -1},
	{"boot image backup beside a complete set",
	 [] {
		 MakeBootFixture();
		 PATCHINFO first[] = {NeedsUpdate("hda1.tgz")};
		 ASSERT_EQ(QUORBootBackupPatch(first, 1), 0);
	 },
	 [] {
		 PATCHINFO table[] = {NeedsUpdate("hda1.tgz"), NeedsUpdate("indexdb.txz")};
		 return QUORBootBackupPatch(table, 2);
	 },
	 0, -1},
	{"boot image install",
	 [] {
		 MakeBootFixture();
		 ASSERT_EQ(UPDTCheckPatchFiles(0), UPDT_OK);
	 },
	 [] {
		 PATCHINFO table[3];
		 int count = 0;
		 LoadBootImageSet(table, &count);
		 if (QUORBootInitPatch(table, count) != 0)
			 return -2;
		 return QUORBootInstallPatch(table, count, 0);
	 },
	 0, -1},
	{"partition plan", [] {},
	 [] {
		 PATCHINFO table[] = {Planned("zImage", -3), Planned("vendor", 9), Planned("rd.bin", 4),
				      Planned("RedBoot.msys", 1)};
		 int r = ErrUPDTAdjustPartitionSize(table, 4);
		 // rd.bin gives three; the fixed vendor partition gives none.
		 return r == 0 && table[0].balance == 0 && table[1].balance == 9 && table[2].balance == 1 ? 0 : -1;
	 },
	 0, 0},
	{"soft pre-check",
	 [] { snprintf(gszProgramPath, sizeof(gszProgramPath), "%s", "/run/no such patch/updater"); },
	 [] { return UPDTPreUpgradeSoftCheck(""); }, UPDT_ERR_PRECHECK_REASON, UPDT_ERR_PRECHECK_REASON},
};

TEST(DriverOutOfMemory, EntryPointsGiveTheirAnswer)
{
	for (const auto &c : kCalls) {
		SCOPED_TRACE(c.name);
		c.setUp();
		EXPECT_EQ(AnswerInChild(c.call, c.normal, {false, 0}), 0);
		c.setUp();
		EXPECT_EQ(AnswerInChild(c.call, c.outOfMemory, {true, 0}), 0);
	}
}

// A file of size bytes at path: head, then zero bytes up to tail's start.
void WriteSparse(const std::string &path, const std::string &head, off_t size, const std::string &tail)
{
	harness::WriteText(path, head);
	ASSERT_EQ(truncate(path.c_str(), size - static_cast<off_t>(tail.size())), 0);
	FILE *out = fopen(path.c_str(), "a");
	ASSERT_NE(out, nullptr);
	fputs(tail.c_str(), out);
	fclose(out);
}

constexpr off_t kHuge = off_t{1} << 30;
constexpr unsigned kRoomMiB = 64;

// Inputs larger than the memory there is fail the reader cleanly.
TEST(DriverOutOfMemory, HugeInputsAreErrors)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer's allocator aborts instead of returning NULL";
#endif
	const struct {
		const char *name;
		void (*setUp)();
		std::function<int()> call;
		int answer;
	} cases[] = {
		// The backups go before any image is touched.
		{"backup marker",
		 [] {
			 MakeBootFixture();
			 fs::create_directories(kBackupDir);
			 WriteSparse(Path(kBackupDir, kSetMarker), "hda1.tgz\n", kHuge, "checksum.quor\n");
		 },
		 [] {
			 PATCHINFO table[] = {NeedsUpdate("hda1.tgz"), NeedsUpdate("indexdb.txz")};
			 return QUORBootBackupPatch(table, 2);
		 },
		 -1},
		// A line that cannot be held is no end of the manifest: the lines after
		// it would be missing.
		{"manifest line",
		 [] { WriteSparse("/run/manifest", "1 2 a 3 4\n", kHuge, "\n5 6 a 7 8\n"); },
		 [] {
			 std::string lines;
			 return UPDTBootManifestLines("/run/manifest", "a", &lines);
		 },
		 -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		c.setUp();
		EXPECT_EQ(AnswerInChild(c.call, c.answer, {false, kRoomMiB}), 0);
	}
}

} // namespace
