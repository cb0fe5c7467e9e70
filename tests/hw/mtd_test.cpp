/*
 * Exercises the QUORMTD flash calls against fakemtd, a fake driver preloaded into the sandbox that
 * holds device bytes, journals each open and request, and fails chosen requests on demand. The
 * fixture installs three devices filled with 0x00 and clears the journal. Cases then check the
 * return value, the journal, the device bytes, the syslog captured at /dev/log and the process's
 * open /dev/mtd descriptors. Directory cases build boot-loader directory records with Entry and
 * end them with kEnd. Each failure must return -1, log one LOG_ERR line, leave output arguments as
 * they were and close every descriptor the call opened.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mtd/mtd-abi.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "fakemtd_client.h"
#include "log_capture.h"
#include "quorhw/mtd.h"
#include "sandbox.h"

// Preloads the fake driver so the library's device opens and requests in this program reach it;
// the second argument is not used.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakemtd::Preload(box);
}

namespace {

constexpr const char *kBoot = "/dev/mtd0";
constexpr const char *kKernel = "/dev/mtd1"; // 1 MiB, erase size 64 KiB
// Holds the Entry records that QUORMTDGetPartitionInfo reads and QUORMTDModifyFISEntry rewrites.
constexpr const char *kDir = "/dev/mtd2";    // the partition directory
constexpr uint32_t kMiB = 0x100000;
// One erase block of the installed devices, so 1 MiB is 16 blocks.
constexpr uint32_t k64K = 0x10000;

// One directory entry as the boot loader stores it; the tail carries a pattern
// so that a reader which drops or shifts bytes shows.
std::string Entry(const char *name, uint32_t base, uint32_t size, uint32_t length)
{
	// Zero-filled first, so a short name is padded with NUL bytes and snprintf cuts one that does
	// not fit.
	FisDirectoryEntry e {};
	snprintf(e.name, sizeof(e.name), "%s", name);
	e.flash_base = base;
	e.mem_base = 0x8000;
	e.size = size;
	e.entry_point = 0x8000;
	e.data_length = length;
	for (size_t i = 0; i < sizeof(e.rest); i++)
		e.rest[i] = static_cast<unsigned char>(i * 7 + base);
	// The cases count each record as 256 bytes, so three records are 768.
	return std::string(reinterpret_cast<const char *>(&e), sizeof(e));
}

// One record's worth of 0xFF; the reader stops at a record whose first name byte is 0xFF and does
// not count that record in the bytes used.
const std::string kEnd(256, '\xFF');

// Descriptors this process holds on the flash devices.
int OpenMtdDescriptors()
{
	// Counts fd links under /proc/self that point at /dev/mtd*, or -1 when the listing cannot be
	// opened.
	int n = 0;
	DIR *dir = opendir("/proc/self/fd");
	if (!dir)
		return -1;
	while (dirent *d = readdir(dir)) {
		char link[PATH_MAX] = {};
		std::string path = std::string("/proc/self/fd/") + d->d_name;
		// The zeroed buffer and size - 1 keep the link NUL-terminated, as readlink adds no
		// terminator; "." and ".." and the listing's own descriptor never match.
		if (readlink(path.c_str(), link, sizeof(link) - 1) > 0 && strncmp(link, "/dev/mtd", 8) == 0)
			n++;
	}
	closedir(dir);
	return n;
}

// Journal calls of one kind, in the order the fake recorded them.
std::vector<fakemtd::Call> CallsOf(const std::string &op)
{
	std::vector<fakemtd::Call> calls;
	for (const auto &c : fakemtd::Journal())
		if (c.op == op)
			calls.push_back(c);
	return calls;
}

class Mtd : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Filled with 0x00 so that an erase (0xFF) shows where it reached.
		fakemtd::Install({
				{kBoot, "RedBoot", 0, 0x40000, k64K},
				{kKernel, "kernel", 0x40000, kMiB, k64K},
				{kDir, "FIS directory", 0x140000, k64K, k64K},
			}, 0x00);
		// Cleared after installing so each test sees only the calls it makes itself.
		fakemtd::ClearJournal();
	}
};

TEST_F(Mtd, DirectoryReader)
{
	// 3 records × 256 = 768 bytes, the size every successful case expects as used.
	const std::string three = Entry("RedBoot", 0, 0x40000, 0x30000) + Entry("kernel", 0x40000, kMiB, 0xF0000) +
		Entry("FIS directory", 0x140000, k64K, 0x1000);
	struct {
		const char *what;
		std::string dir;  // written from the device's start (the rest is 0x00)
		int bufSize;      // -1: counting mode (NULL buffer, size 0)
		// Number of records before the end marker, or -1.
		int result;
		int used;         // -2: left as it was
	} cases[] = {
		{"three then end, exact buffer", three + kEnd, 768, 3, 768},
		{"three then end, larger buffer", three + kEnd, 4096, 3, 768},
		{"three then end, counting", three + kEnd, -1, 3, 768},
		{"one byte short", three + kEnd, 767, -1, -2},
		{"one entry short", three + kEnd, 512, -1, -2},
		{"end first", kEnd, 256, 0, 0},
		{"end first, counting", kEnd, -1, 0, 0},
		{"only the first name byte marks the end", std::string(1, '\xFF') + std::string(255, '\0'), -1, 0, 0},
		{"no end before the device ends", "", k64K, -1, -2},
		{"no end before the device ends, counting", "", -1, -1, -2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Reinstalled per case so bytes written by an earlier case do not carry over.
		fakemtd::Install({{kDir, "FIS directory", 0x140000, k64K, k64K}}, 0x00);
		if (!c.dir.empty())
			fakemtd::Write(kDir, c.dir);
		harness::LogCapture log("/dev/log");
		// Filled with 0xA5 so any write past the records shows; at least one byte so data() is
		// valid in counting mode.
		std::vector<unsigned char> storage(c.bufSize > 0 ? c.bufSize : 1, 0xA5);
		auto *buf = c.bufSize >= 0 ? reinterpret_cast<FisDirectoryEntry *>(storage.data()) : nullptr;
		// Sentinel: the failing cases expect -2 back, so a failure must not write used.
		int used = -2;
		// Counting mode passes a null buffer and size 0 and still gets the count and the bytes
		// used.
		EXPECT_EQ(QUORMTDGetPartitionInfo(kDir, buf, c.bufSize >= 0 ? c.bufSize : 0, &used), c.result);
		EXPECT_EQ(used, c.used);
		EXPECT_EQ(OpenMtdDescriptors(), 0);
		if (c.result > 0 && buf) {
			// Records come back byte for byte, pattern tails included, not rebuilt field by field.
			EXPECT_EQ(std::string(reinterpret_cast<char *>(storage.data()), c.used), c.dir.substr(0, c.used));
			// The second record's fields sit where the struct places them.
			EXPECT_STREQ(buf[1].name, "kernel");
			EXPECT_EQ(buf[1].flash_base, 0x40000u);
			EXPECT_EQ(buf[1].size, kMiB);
			EXPECT_EQ(buf[1].data_length, 0xF0000u);
			// Nothing past the entries is touched.
			for (size_t i = c.used; i < storage.size(); i++)
				ASSERT_EQ(storage[i], 0xA5) << i;
		}
		// Only a buffer smaller than the 768 bytes needed logs this; 767 and 512 both fail this
		// way.
		if (c.result < 0 && c.bufSize > 0 && c.bufSize < 768) {
			EXPECT_TRUE(log.Has("not enough memory"));
		}
		// An all-zero device has no end marker: 64 KiB holds 256 records, the reader runs off the
		// device end and the read fails; only the prefix is checked because the errno may vary.
		if (c.result < 0 && c.dir.empty()) {
			EXPECT_TRUE(log.HasPrefix("failed to read from /dev/mtd2(errno = "));
		}
	}
}

// Reads come back 100 bytes at a time, so each 256-byte record needs three reads; the reader must
// keep reading to assemble them and still finds 2 records in 512 bytes.
TEST_F(Mtd, DirectoryReadLoopsOverShortReads)
{
	fakemtd::Write(kDir, Entry("RedBoot", 0, 0x40000, 0x30000) + Entry("kernel", 0x40000, kMiB, 0) + kEnd);
	fakemtd::SetFaults("read /dev/mtd2 * short=100");
	int used = 0;
	EXPECT_EQ(QUORMTDGetPartitionInfo(kDir, nullptr, 0, &used), 2);
	EXPECT_EQ(used, 512);
}

TEST_F(Mtd, ParameterErrors)
{
	FisDirectoryEntry buf[2] {};
	FisEntryModify rec {};
	unsigned char info[64] {};
	int used = 77;
	// Every case breaks one argument: a null device, output or used pointer, a size of 0 or -256,
	// a 31-byte info buffer, O_CREAT on open, descriptor -1 or a zero erase length; the
	// QUORMTDUnlock case expects its message to name QUORMTDILock.
	struct {
		const char *op;
		std::function<int()> call;
	} cases[] = {
		{"QUORMTDGetPartitionInfo", [&] { return QUORMTDGetPartitionInfo(nullptr, buf, sizeof(buf), &used); }},
		{"QUORMTDGetPartitionInfo", [&] { return QUORMTDGetPartitionInfo(kDir, buf, sizeof(buf), nullptr); }},
		{"QUORMTDGetPartitionInfo", [&] { return QUORMTDGetPartitionInfo(kDir, buf, 0, &used); }},
		{"QUORMTDGetPartitionInfo", [&] { return QUORMTDGetPartitionInfo(kDir, buf, -256, &used); }},
		{"QUORMTDGetPartitionInfo", [&] { return QUORMTDGetPartitionInfo(kDir, nullptr, 256, &used); }},
		{"QUORMTDGetDeviceInfo", [&] { return QUORMTDGetDeviceInfo(nullptr, info, sizeof(info)); }},
		{"QUORMTDGetDeviceInfo", [&] { return QUORMTDGetDeviceInfo(kKernel, nullptr, sizeof(info)); }},
		{"QUORMTDGetDeviceInfo", [&] { return QUORMTDGetDeviceInfo(kKernel, info, 31); }},
		{"QUORMTDOpenPartition", [&] { return QUORMTDOpenPartition(nullptr, O_RDONLY); }},
		{"QUORMTDOpenPartition", [&] { return QUORMTDOpenPartition("/dev/mtd9", O_RDWR | O_CREAT); }},
		{"QUORMTDModifyPartitionSize", [&] { return QUORMTDModifyPartitionSize(nullptr, 0, k64K); }},
		{"QUORMTDModifyFISEntry", [&] { return QUORMTDModifyFISEntry(nullptr, &rec); }},
		{"QUORMTDModifyFISEntry", [&] { return QUORMTDModifyFISEntry(kDir, nullptr); }},
		{"QUORMTDILock", [&] { return QUORMTDILock(nullptr, 1); }},
		{"QUORMTDILock", [&] { return QUORMTDUnlock(nullptr); }},
		{"QUORMTDErasePartition", [&] { return QUORMTDErasePartition(nullptr); }},
		{"QUORMTDErasePartitionRange", [&] { return QUORMTDErasePartitionRange(-1, kKernel, 0, k64K); }},
		{"QUORMTDErasePartitionRange", [&] { return QUORMTDErasePartitionRange(5, nullptr, 0, k64K); }},
		{"QUORMTDErasePartitionRange", [&] { return QUORMTDErasePartitionRange(5, kKernel, 0, 0); }},
	};
	int i = 0;
	for (const auto &c : cases) {
		// Indexed because several cases share one operation name.
		SCOPED_TRACE(testing::Message() << "case " << i++ << " " << c.op);
		harness::LogCapture log("/dev/log");
		fakemtd::ClearJournal();
		EXPECT_EQ(c.call(), -1);
		auto entries = log.Entries();
		ASSERT_EQ(entries.size(), 1u);
		// rfind at position 0 is a starts-with test for "name(".
		EXPECT_EQ(entries[0].message.rfind(std::string(c.op) + "(", 0), 0u) << entries[0].message;
		// After the "name(line): " prefix is removed, only the text is compared.
		EXPECT_EQ(harness::StripSourcePrefix(entries[0].message), "parameter error");
		// The low three bits of a syslog priority are the level, the rest the facility.
		EXPECT_EQ(entries[0].priority & 7, LOG_ERR);
		// Bad arguments are refused before any device is opened.
		EXPECT_TRUE(fakemtd::Journal().empty());
		EXPECT_EQ(used, 77);
	}
	struct stat st;
	// The O_CREAT case must not leave a /dev/mtd9 behind.
	EXPECT_NE(lstat("/dev/mtd9", &st), 0) << "a device was created";
}

TEST_F(Mtd, DeviceInfo)
{
	unsigned char buf[64];
	memset(buf, 0xA5, sizeof(buf));
	// The 64-byte buffer starts as 0xA5 so untouched bytes would show.
	ASSERT_EQ(QUORMTDGetDeviceInfo(kKernel, buf, sizeof(buf)), 0);
	mtd_info_user info;
	memcpy(&info, buf, sizeof(info));
	// The record holds the installed geometry: 1 MiB, erased in 64 KiB blocks.
	EXPECT_EQ(info.size, kMiB);
	EXPECT_EQ(info.erasesize, k64K);
	// The whole given length is cleared, not just the kernel's record.
	for (size_t i = sizeof(info); i < sizeof(buf); i++)
		EXPECT_EQ(buf[i], 0) << i;
	EXPECT_EQ(OpenMtdDescriptors(), 0);
}

TEST_F(Mtd, OpenPartition)
{
	// The descriptor belongs to the caller, opened with the access mode asked for.
	int fd = QUORMTDOpenPartition(kKernel, O_RDWR);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
	close(fd);

	harness::LogCapture log("/dev/log");
	EXPECT_LT(QUORMTDOpenPartition("/dev/mtd9", O_RDWR), 0);
	// errno 2 is ENOENT, a device that does not exist, and the open must not create it.
	EXPECT_TRUE(log.Has("fail to open mtd device /dev/mtd9, errno = 2"));
	struct stat st;
	EXPECT_NE(lstat("/dev/mtd9", &st), 0);
}

TEST_F(Mtd, EraseRange)
{
	// A range passes only when the length is nonzero and start + length stays within 1 MiB without
	// 32-bit wraparound: k64K + (kMiB - k64K) = 0x100000 is accepted, kMiB - k64K + 2 × k64K =
	// 0x110000 is not, and 0xFFFFFFFF + 1 wraps to 0 yet must still fail.
	struct {
		uint32_t start, length;
		int result;
	} cases[] = {
		{kMiB - k64K, k64K, 0},
		{0, kMiB, 0},
		{k64K, kMiB - k64K, 0},      // ends exactly at the device end
		{2 * k64K, k64K, 0},
		{kMiB, k64K, -1},            // starts at the end
		{kMiB, 1, -1},
		{0xFFFFFFFFu, 1, -1},
		{0, kMiB + 1, -1},
		{kMiB - k64K, 2 * k64K, -1}, // runs past the end
		{k64K, kMiB, -1},
		{0, 0, -1},
		{k64K, 0, -1},
		{k64K, 0xFFFFFFFFu, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << "start 0x" << c.start << " length 0x" << c.length);
		// A fresh zeroed device per case, so only this case's erase can show as 0xFF.
		fakemtd::Install({{kKernel, "kernel", 0x40000, kMiB, k64K}}, 0x00);
		fakemtd::ClearJournal();
		harness::LogCapture log("/dev/log");
		int fd = QUORMTDOpenPartition(kKernel, O_RDWR);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(QUORMTDErasePartitionRange(fd, kKernel, c.start, c.length), c.result);
		// The caller's descriptor stays open.
		EXPECT_NE(fcntl(fd, F_GETFD), -1);
		close(fd);
		std::string want(kMiB, '\0');
		auto erases = CallsOf("erase");
		if (c.result == 0) {
			// On success exactly the requested bytes turn to 0xFF and nothing around them.
			want.replace(c.start, c.length, c.length, '\xFF');
			ASSERT_EQ(erases.size(), 1u);
			// The erase request carries the start in a and the length in b, unchanged.
			EXPECT_EQ(erases[0].a, c.start);
			EXPECT_EQ(erases[0].b, c.length);
		} else {
			// A refused range never reaches the driver and leaves all bytes at 0x00.
			EXPECT_TRUE(erases.empty());
			EXPECT_TRUE(log.Has("parameter error"));
		}
		EXPECT_TRUE(fakemtd::Contents(kKernel) == want) << "device bytes differ";
	}
}

TEST_F(Mtd, EraseRangeOnDescriptorZero)
{
	// Closing stdin makes 0 the lowest free descriptor, so the open returns 0.
	close(0);
	int fd = QUORMTDOpenPartition(kKernel, O_RDWR);
	ASSERT_EQ(fd, 0);
	// Descriptor 0 is accepted even though -1 was refused above.
	EXPECT_EQ(QUORMTDErasePartitionRange(fd, kKernel, k64K, k64K), 0);
	ASSERT_EQ(CallsOf("erase").size(), 1u);
	EXPECT_EQ(fakemtd::Contents(kKernel).substr(k64K, k64K), std::string(k64K, '\xFF'));
}

TEST_F(Mtd, WholeDeviceRequests)
{
	struct {
		const char *what;
		std::function<int()> call;
		// The single lock, unlock or erase request the call must send.
		const char *op; // journal entry expected
	} cases[] = {
		{"lock 1", [] { return QUORMTDILock(kKernel, 1); }, "lock"},
		{"lock 0", [] { return QUORMTDILock(kKernel, 0); }, "unlock"},
		{"lock 2", [] { return QUORMTDILock(kKernel, 2); }, "unlock"},
		{"lock -1", [] { return QUORMTDILock(kKernel, -1); }, "unlock"},
		{"unlock", [] { return QUORMTDUnlock(kKernel); }, "unlock"},
		{"erase", [] { return QUORMTDErasePartition(kKernel); }, "erase"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fakemtd::Install({{kKernel, "kernel", 0x40000, kMiB, k64K}}, 0x00);
		fakemtd::ClearJournal();
		EXPECT_EQ(c.call(), 0);
		int requests = 0;
		for (const auto &call : fakemtd::Journal()) {
			if (call.op == "lock" || call.op == "unlock" || call.op == "erase") {
				requests++;
				EXPECT_EQ(call.op, c.op);
				EXPECT_EQ(call.device, kKernel);
				// Each request covers the whole device, offset 0 to 1 MiB, as read from its
				// geometry.
				EXPECT_EQ(call.a, 0u);
				EXPECT_EQ(call.b, kMiB);
			}
		}
		EXPECT_EQ(requests, 1);
		bool erased = std::string(c.op) == "erase";
		// Only erase changes bytes; lock and unlock leave the zeros.
		EXPECT_TRUE(fakemtd::Contents(kKernel) == std::string(kMiB, erased ? '\xFF' : '\0'));
		EXPECT_EQ(OpenMtdDescriptors(), 0);
	}
}

// The directory and the geometry are read through read-only descriptors (a
// partition the kernel keeps read-only refuses a read-write open); the others
// need write access. No open may create a device.
TEST_F(Mtd, OpenModes)
{
	// A valid directory so the directory case succeeds and opens exactly once.
	fakemtd::Write(kDir, Entry("RedBoot", 0, 0x40000, 0x30000) + Entry("kernel", 0x40000, kMiB, 0) + kEnd);
	FisEntryModify rec {};
	snprintf(rec.name, sizeof(rec.name), "%s", "kernel");
	// 32 bytes, the smallest size accepted, since 31 is refused above.
	unsigned char info[32];
	int used = 0;
	struct {
		const char *what;
		std::function<int()> call;
		const char *device;
		int mode;
	} cases[] = {
		{"directory", [&] { return QUORMTDGetPartitionInfo(kDir, nullptr, 0, &used) < 0 ? -1 : 0; }, kDir, O_RDONLY},
		{"device info", [&] { return QUORMTDGetDeviceInfo(kKernel, info, sizeof(info)); }, kKernel, O_RDONLY},
		{"resize", [] { return QUORMTDModifyPartitionSize(kKernel, 0x40000, kMiB); }, kKernel, O_RDWR},
		{"entry", [&] { return QUORMTDModifyFISEntry(kDir, &rec); }, kDir, O_RDWR},
		{"lock", [] { return QUORMTDILock(kKernel, 1); }, kKernel, O_RDWR},
		{"unlock", [] { return QUORMTDUnlock(kKernel); }, kKernel, O_RDWR},
		{"erase", [] { return QUORMTDErasePartition(kKernel); }, kKernel, O_RDWR},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fakemtd::ClearJournal();
		EXPECT_EQ(c.call(), 0);
		auto opens = CallsOf("open");
		ASSERT_EQ(opens.size(), 1u);
		EXPECT_EQ(opens[0].device, c.device);
		// a carries the open flags; O_ACCMODE isolates the access mode.
		EXPECT_EQ(static_cast<int>(opens[0].a) & O_ACCMODE, c.mode);
		// No open may create or truncate a device.
		EXPECT_EQ(static_cast<int>(opens[0].a) & (O_CREAT | O_TRUNC), 0);
	}
}

TEST_F(Mtd, ModifyPartitionSizeReachesDriver)
{
	// Start 0x50000 and size 0x180000 must reach the resize request unchanged, in a and b.
	ASSERT_EQ(QUORMTDModifyPartitionSize(kKernel, 0x50000, 0x180000), 0);
	auto calls = CallsOf("resize");
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].device, kKernel);
	EXPECT_EQ(calls[0].a, 0x50000u);
	EXPECT_EQ(calls[0].b, 0x180000u);
	EXPECT_EQ(OpenMtdDescriptors(), 0);
}

TEST_F(Mtd, ModifyFisEntryRewritesTheNamedEntry)
{
	// The directory the entry rewrite works on: RedBoot, then kernel, then the end marker.
	fakemtd::Write(kDir, Entry("RedBoot", 0, 0x40000, 0x30000) + Entry("kernel", 0x40000, kMiB, 0xF0000) + kEnd);
	FisEntryModify rec {};
	snprintf(rec.name, sizeof(rec.name), "%s", "kernel");
	rec.start = 0x80000;
	rec.size = 0x200000;
	rec.data_length = 0x123456;
	ASSERT_EQ(QUORMTDModifyFISEntry(kDir, &rec), 0);
	auto calls = CallsOf("fismodify");
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].device, kDir);
	// The record's name, start, size and data length reach the request as name, a, b and c.
	EXPECT_EQ(calls[0].name, "kernel");
	EXPECT_EQ(calls[0].a, 0x80000u);
	EXPECT_EQ(calls[0].b, 0x200000u);
	EXPECT_EQ(calls[0].c, 0x123456u);
	EXPECT_EQ(OpenMtdDescriptors(), 0);

	// Exactly two records, so reading back checks that RedBoot is kept and kernel is replaced.
	FisDirectoryEntry dir[2];
	int used = 0;
	ASSERT_EQ(QUORMTDGetPartitionInfo(kDir, dir, sizeof(dir), &used), 2);
	EXPECT_STREQ(dir[0].name, "RedBoot");
	EXPECT_EQ(dir[0].size, 0x40000u);
	EXPECT_EQ(dir[1].flash_base, 0x80000u);
	EXPECT_EQ(dir[1].size, 0x200000u);
	EXPECT_EQ(dir[1].data_length, 0x123456u);
}

// Each failure: its message (after the "name(line): " prefix, when the text has
// one), its level, -1 and no descriptor left open.
TEST_F(Mtd, FailureMessages)
{
	FisEntryModify rec {};
	snprintf(rec.name, sizeof(rec.name), "%s", "kernel");
	rec.start = 0x40000;
	rec.size = kMiB;
	// 1024 bytes, room for the two records, so only the injected fault can fail the read.
	FisDirectoryEntry dir[4];
	unsigned char info[32];
	int used = 0;
	struct {
		const char *faults;
		std::function<int()> call;
		// Messages logged without the source prefix are compared whole.
		const char *prefix; // operation named in "name(line): ", or nullptr for none
		const char *text;
	} cases[] = {
		{"open /dev/mtd2 1 EACCES", [&] { return QUORMTDGetPartitionInfo(kDir, dir, sizeof(dir), &used); },
			"QUORMTDGetPartitionInfo", "fail to open mtd device, errno = 13"},
		// The interrupt-safe read hands errno back as it was before the read.
		{"read /dev/mtd2 1 EIO", [&] { return QUORMTDGetPartitionInfo(kDir, dir, sizeof(dir), &used); },
			"QUORMTDGetPartitionInfo", "failed to read from /dev/mtd2(errno = 0)"},
		{"read /dev/mtd2 2 EIO", [&] { return QUORMTDGetPartitionInfo(kDir, nullptr, 0, &used); },
			"QUORMTDGetPartitionInfo", "failed to read from /dev/mtd2(errno = 0)"},
		{"open /dev/mtd1 1 ENODEV", [&] { return QUORMTDGetDeviceInfo(kKernel, info, sizeof(info)); },
			"QUORMTDGetDeviceInfo", "fail to open mtd device, errno = 19"},
		{"getinfo /dev/mtd1 1 EIO", [&] { return QUORMTDGetDeviceInfo(kKernel, info, sizeof(info)); },
			"QUORMTDGetDeviceInfo", "fail to get mtd size, errno = 5"},
		{"open /dev/mtd1 1 EBUSY", [&] { return QUORMTDOpenPartition(kKernel, O_RDWR); },
			"QUORMTDOpenPartition", "fail to open mtd device /dev/mtd1, errno = 16"},
		{"open /dev/mtd1 1 EBUSY", [&] { return QUORMTDModifyPartitionSize(kKernel, 0, kMiB); },
			"QUORMTDModifyPartitionSize", "fail to open mtd device /dev/mtd1, errno = 16"},
		{"resize /dev/mtd1 1 EINVAL", [&] { return QUORMTDModifyPartitionSize(kKernel, 0, kMiB); },
			nullptr, "Failed to set the mtd info of /dev/mtd1 by ioctl, errno = 22"},
		{"open /dev/mtd2 1 EBUSY", [&] { return QUORMTDModifyFISEntry(kDir, &rec); },
			"QUORMTDModifyFISEntry", "fail to open mtd device /dev/mtd2, errno = 16"},
		{"fismodify /dev/mtd2 1 EIO", [&] { return QUORMTDModifyFISEntry(kDir, &rec); },
			nullptr, "QUORMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 5"},
		{"open /dev/mtd1 1 EBUSY", [&] { return QUORMTDILock(kKernel, 1); },
			"QUORMTDILock", "fail to open mtd device /dev/mtd1, errno = 16"},
		{"getinfo /dev/mtd1 1 EIO", [&] { return QUORMTDILock(kKernel, 1); },
			"QUORMTDILock", "Could not get MTD device info for /dev/mtd1, errno = 5"},
		{"lock /dev/mtd1 1 EROFS", [&] { return QUORMTDILock(kKernel, 1); },
			nullptr, "Could not lock/unlock MTD device: /dev/mtd1, errno = 30"},
		{"unlock /dev/mtd1 1 EPERM", [&] { return QUORMTDUnlock(kKernel); },
			nullptr, "Could not lock/unlock MTD device: /dev/mtd1, errno = 1"},
		{"open /dev/mtd1 1 EBUSY", [&] { return QUORMTDErasePartition(kKernel); },
			"QUORMTDErasePartition", "fail to open mtd device /dev/mtd1, errno = 16"},
		{"getinfo /dev/mtd1 1 EIO", [&] { return QUORMTDErasePartition(kKernel); },
			"QUORMTDErasePartition", "Could not get MTD device info for /dev/mtd1, errno = 5"},
		{"erase /dev/mtd1 1 EIO", [&] { return QUORMTDErasePartition(kKernel); },
			nullptr, "Could not erase MTD device: /dev/mtd1, errno = 5"},
	};
	int i = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "case " << i++ << ": " << c.faults);
		// Fresh devices per case, so a fault and bytes from an earlier case do not carry over.
		fakemtd::Install({
				{kKernel, "kernel", 0x40000, kMiB, k64K},
				{kDir, "FIS directory", 0x140000, k64K, k64K},
			}, 0x00);
		// A valid directory, so reads fail only where a fault is injected.
		fakemtd::Write(kDir, Entry("RedBoot", 0, 0x40000, 0) + Entry("kernel", 0x40000, kMiB, 0) + kEnd);
		fakemtd::SetFaults(c.faults);
		harness::LogCapture log("/dev/log");
		// Sentinel: no failing call may write used.
		used = -5;
		EXPECT_EQ(c.call(), -1);
		EXPECT_EQ(used, -5);
		// Every failure path closes the descriptor it opened.
		EXPECT_EQ(OpenMtdDescriptors(), 0);
		auto entries = log.Entries();
		ASSERT_EQ(entries.size(), 1u);
		const std::string &m = entries[0].message;
		EXPECT_EQ(entries[0].priority & 7, LOG_ERR);
		if (c.prefix) {
			EXPECT_EQ(m.rfind(std::string(c.prefix) + "(", 0), 0u) << m;
			EXPECT_EQ(harness::StripSourcePrefix(m), c.text);
		} else {
			EXPECT_EQ(m, c.text);
		}
		// A failure erases nothing on its own.
		EXPECT_TRUE(fakemtd::Contents(kKernel) == std::string(kMiB, '\0'));
	}
}

// Range-erase failures on a descriptor the caller keeps.
TEST_F(Mtd, EraseRangeFailureMessages)
{
	struct {
		const char *faults;
		uint32_t start, length;
		const char *text;
		bool prefixed;
	} cases[] = {
		{"getinfo /dev/mtd1 1 EIO", 0, k64K, "Could not get MTD device info for /dev/mtd1, errno = 5", true},
		{"erase /dev/mtd1 1 EIO", 0, k64K, "Could not erase MTD device: /dev/mtd1, errno = 5", false},
		// The driver refuses a range off the erase blocks.
		{"", 0x100, k64K, "Could not erase MTD device: /dev/mtd1, errno = 22", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		fakemtd::Install({{kKernel, "kernel", 0x40000, kMiB, k64K}}, 0x00);
		// Opened before faults are set, so a fault cannot hit this open.
		int fd = QUORMTDOpenPartition(kKernel, O_RDWR);
		ASSERT_GE(fd, 0);
		fakemtd::SetFaults(c.faults);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(QUORMTDErasePartitionRange(fd, kKernel, c.start, c.length), -1);
		auto entries = log.Entries();
		ASSERT_EQ(entries.size(), 1u);
		const std::string &m = entries[0].message;
		if (c.prefixed) {
			EXPECT_EQ(m.rfind("QUORMTDErasePartitionRange(", 0), 0u) << m;
			EXPECT_EQ(harness::StripSourcePrefix(m), c.text);
		} else {
			EXPECT_EQ(m, c.text);
		}
		// The caller's descriptor stays open, and no other one is left behind.
		EXPECT_EQ(OpenMtdDescriptors(), 1);
		close(fd);
		EXPECT_TRUE(fakemtd::Contents(kKernel) == std::string(kMiB, '\0'));
	}
}

} // namespace
