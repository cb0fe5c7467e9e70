// The flash stand-in itself, as the product's calls see it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-abi.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fakemtd_client.h"
#include "files.h"
#include "sandbox.h"
#include "updater.h"

// Harness hook run with each sandbox; it preloads the fake into it so that calls on the /dev/mtd*
// paths and /proc/mtd made below go through the fake. The second argument is not used.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakemtd::Preload(box);
}

namespace {

// kMiB is the size of mtd1 in the fixture, and kBlock is the erase size of mtd0 and mtd1, so
// erases must start and end on multiples of it.
constexpr uint32_t kMiB = 0x100000;
constexpr uint32_t kBlock = 0x10000;
// Raw request numbers for the resize and FIS-entry rewrite calls. The arguments passed with them
// have the layouts of SizeRecord and EntryRecord.
constexpr unsigned long kSetSize = 0x40084d16;
constexpr unsigned long kModifyEntry = 0x401c4d17;

// Argument of kSetSize. ResizeMovesThePartition shows that start becomes the partition's offset in
// the layout file and size becomes the new device length.
struct SizeRecord {
	uint32_t start, size;
};
// Argument of kModifyEntry. name is matched exactly against the 16-byte names in the directory,
// and start, size and dataLength replace the words FisEntry puts at bytes 16, 24 and 32.
struct EntryRecord {
	char name[16];
	uint32_t start, size, dataLength;
};

// The outcome of one call: its result and errno when it failed.
struct Outcome {
	// A byte count, a descriptor, a new position or 0 on success; -1 on failure.
	long result;
	// Zero whenever result is not negative, so a successful call compares equal to {n, 0} whatever
	// errno held before.
	int err;
	// Equality over both fields lets EXPECT_EQ compare whole outcomes, and whole vectors of them
	// in the fault scenarios.
	bool operator==(const Outcome &) const = default;
};
// Lets gtest print an Outcome in a failure message, with errno shown as its strerror text.
std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
	return os << "{" << o.result << ", " << strerror(o.err) << "}";
}

// errno is read only for a negative result, so this must run straight after the call, before
// anything else can change errno. For example, Done(-1) after a refused erase gives {-1, EINVAL},
// and Done(3) gives {3, 0}.
Outcome Done(long r)
{
	return {r, r < 0 ? errno : 0};
}

// Opens a fresh descriptor for each request, so each call also records an open in the journal and
// counts toward open rules. If the open fails, its own outcome comes back and the request is never
// made. The outcome is taken before close so close cannot change errno.
Outcome Ioctl(const std::string &dev, unsigned long request, void *arg, int flags = O_RDWR)
{
	int fd = open(dev.c_str(), flags);
	if (fd < 0)
		return Done(fd);
	Outcome o = Done(ioctl(fd, request, arg));
	close(fd);
	return o;
}

// The erase range is start and length in bytes. EraseBounds shows both must lie on the device and
// be aligned to its erase size.
Outcome Erase(const std::string &dev, uint32_t start, uint32_t length)
{
	erase_info_user ei{start, length};
	return Ioctl(dev, MEMERASE, &ei);
}

// Uses pwrite, so the offset does not depend on any file position. Opening write-only is enough,
// because the fake checks the descriptor's mode only against modifying requests.
Outcome WriteAt(const std::string &dev, const std::string &bytes, off_t off)
{
	int fd = open(dev.c_str(), O_WRONLY);
	if (fd < 0)
		return Done(fd);
	Outcome o = Done(pwrite(fd, bytes.data(), bytes.size(), off));
	close(fd);
	return o;
}

// Returns only the bytes actually read. A failed open or pread gives an empty string, the same as
// a read of zero bytes, so callers compare the whole string rather than checking for errors.
std::string ReadAt(const std::string &dev, size_t len, off_t off)
{
	int fd = open(dev.c_str(), O_RDONLY);
	std::string buf(len, '\0');
	ssize_t n = fd < 0 ? -1 : pread(fd, buf.data(), len, off);
	if (fd >= 0)
		close(fd);
	buf.resize(n < 0 ? 0 : n);
	return buf;
}

// Builds a 256-byte directory entry filled with 0x11. It has a zero-padded 16-byte name and base,
// size and length words in host byte order at 16, 24 and 32. The 0x11 filler lets
// ModifyEntryRewritesOnlyItsFields see that every byte outside those fields survives a rewrite.
// Names must fit in 16 bytes.
std::string FisEntry(const std::string &name, uint32_t base, uint32_t size, uint32_t length)
{
	std::string e(256, '\x11');
	memset(e.data(), 0, 16);
	memcpy(e.data(), name.data(), name.size());
	memcpy(e.data() + 16, &base, 4);
	memcpy(e.data() + 24, &size, 4);
	memcpy(e.data() + 32, &length, 4);
	return e;
}

// A null stream gives an empty string, so a failed fopen makes the following find or comparison
// fail instead of crashing.
std::string Slurp(FILE *fp)
{
	std::string text;
	char buf[256];
	size_t n;
	while (fp && (n = fread(buf, 1, sizeof(buf), fp)) > 0)
		text.append(buf, n);
	return text;
}

// Each test starts from three devices: mtd0 at 0 (256 KiB), mtd1 at 0x40000 (1 MiB) and a FIS
// directory at 0x140000 whose erase size equals its whole 128 KiB. The trailing 0x00 makes them
// start as zero bytes, whereas an Install without it gives erased 0xFF devices, as the tests
// further down expect.
class FakeMtd : public testing::Test {
protected:
	void SetUp() override
	{
		fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, 0x40000, kBlock},
				  {"/dev/mtd1", "linux", 0x40000, kMiB, kBlock},
				  {"/dev/mtd2", "FIS directory", 0x140000, 0x20000, 0x20000}},
				 0x00);
	}
};

TEST_F(FakeMtd, GetInfoFollowsTheLayout)
{
	mtd_info_user info;
	// Poisoning the struct with 0xAA exposes any field the fake leaves unset, such as oobsize,
	// which must read 0.
	memset(&info, 0xAA, sizeof(info));
	ASSERT_EQ(Ioctl("/dev/mtd2", MEMGETINFO, &info, O_RDONLY), (Outcome{0, 0}));
	EXPECT_EQ(info.type, MTD_NORFLASH);
	EXPECT_EQ(info.flags, static_cast<uint32_t>(MTD_CAP_NORFLASH));
	EXPECT_EQ(info.size, 0x20000u);
	EXPECT_EQ(info.erasesize, 0x20000u);
	EXPECT_EQ(info.writesize, 1u);
	EXPECT_EQ(info.oobsize, 0u);
	int arg = 0;
	// A request the fake does not serve goes to the kernel, which answers ENOTTY.
	EXPECT_EQ(Ioctl("/dev/mtd0", MEMGETREGIONCOUNT, &arg), (Outcome{-1, ENOTTY}));
	// Descriptors on other files are the kernel's business.
	harness::WriteText("/tmp/plain", "x");
	EXPECT_EQ(Ioctl("/tmp/plain", MEMGETINFO, &info), (Outcome{-1, ENOTTY}));
}

TEST_F(FakeMtd, EraseBounds)
{
	struct Case {
		uint32_t start, length;
		// The expected errno; on 0 the range must read back as 0xFF and everything else stay zero.
		int err; // 0: erased
	} cases[] = {
		{kMiB - kBlock, kBlock, 0},   {0, kMiB, 0},	      {0x20000, 0x30000, 0},
		{kMiB, kBlock, EINVAL},	      {0, kMiB + kBlock, EINVAL}, {kBlock / 2, kBlock, EINVAL},
		{0, kBlock + 1, EINVAL},      {kMiB - kBlock, 2 * kBlock, EINVAL}, {0xFFFF0000, 0x20000, EINVAL},
		{kBlock, 0, 0},		      {kMiB, 0, EINVAL}, // an empty range still has to start on the device
		{kBlock / 2, 0, 0}, // ... but is taken before the driver checks the alignment
	};
	// Examples: {0x20000, 0x30000} is aligned and inside 1 MiB, so bytes 0x20000 to 0x4FFFF become
	// 0xFF. {kBlock/2, kBlock} starts mid-block and is refused. {0xFFFF0000, 0x20000} wraps to
	// 0x10000 in 32 bits and must still be refused, so the bounds test cannot rely on the wrapped
	// end.
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.start << "+" << c.length);
		// Each case starts from an all-zero device, so a stray erase from an earlier case cannot
		// pass for this one's result.
		fakemtd::Write("/dev/mtd1", std::string(kMiB, '\0'));
		EXPECT_EQ(Erase("/dev/mtd1", c.start, c.length), (Outcome{c.err ? -1 : 0, c.err}));
		std::string want(kMiB, '\0');
		if (!c.err)
			want.replace(c.start, c.length, c.length, '\xFF');
		// EXPECT_TRUE keeps a failure from printing two megabyte-long strings.
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == want);
	}
}

// The driver lets a descriptor opened for reading ask for the device's
// geometry only; write() on it is refused before the driver sees it.
TEST_F(FakeMtd, ReadOnlyDescriptorChangesNothing)
{
	// Gives mtd2 a RedBoot entry, so the fismodify case has an entry to rewrite when the mode
	// allows it.
	fakemtd::Write("/dev/mtd2", FisEntry("RedBoot", 0, 0x40000, 1) + std::string(256, '\xFF'));
	const std::string mtd0 = fakemtd::Contents("/dev/mtd0");
	const std::string mtd2 = fakemtd::Contents("/dev/mtd2");
	erase_info_user all{0, 0x40000};
	SizeRecord rs{0, 0x20000};
	EntryRecord rec{"RedBoot", 0, 0x40000, 2};
	mtd_info_user info{};
	struct Case {
		const char *what;
		const char *dev;
		unsigned long request;
		void *arg;
		Outcome want;
	} cases[] = {
		{"getinfo", "/dev/mtd0", MEMGETINFO, &info, {0, 0}},
		{"erase", "/dev/mtd0", MEMERASE, &all, {-1, EPERM}},
		{"lock", "/dev/mtd0", MEMLOCK, &all, {-1, EPERM}},
		{"unlock", "/dev/mtd0", MEMUNLOCK, &all, {-1, EPERM}},
		{"resize", "/dev/mtd0", kSetSize, &rs, {-1, EPERM}},
		{"fismodify", "/dev/mtd2", kModifyEntry, &rec, {-1, EPERM}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// On a read-only descriptor only getinfo succeeds; every modifying request is refused with
		// EPERM.
		EXPECT_EQ(Ioctl(c.dev, c.request, c.arg, O_RDONLY), c.want);
	}
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == mtd0);
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == mtd2);
	// The same requests on a descriptor opened for writing go through.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// In this pass erase, lock, unlock, resize and fismodify really act, and getinfo works on
		// a write-only descriptor too.
		EXPECT_EQ(Ioctl(c.dev, c.request, c.arg, O_WRONLY), (Outcome{0, 0}));
	}
	// The mode is checked before the argument is looked at.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.what) + " without an argument");
		// A read-only descriptor with a null argument still gets EPERM for the modifying requests;
		// only getinfo reaches the argument and fails with EFAULT.
		const Outcome readOnly = c.want.err ? c.want : Outcome{-1, EFAULT};
		EXPECT_EQ(Ioctl(c.dev, c.request, nullptr, O_RDONLY), readOnly);
		EXPECT_EQ(Ioctl(c.dev, c.request, nullptr, O_RDWR), (Outcome{-1, EFAULT}));
	}
	// Without the fill argument the device comes up erased, which is what the final comparison
	// expects.
	fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, 0x40000, kBlock}}); // erased
	int fd = open("/dev/mtd0", O_RDONLY);
	ASSERT_GE(fd, 0);
	// Both write forms need a writable descriptor; EBADF comes back and the device stays all 0xFF.
	EXPECT_EQ(Done(write(fd, "\0", 1)), (Outcome{-1, EBADF}));
	EXPECT_EQ(Done(pwrite(fd, "\0", 1, 0)), (Outcome{-1, EBADF}));
	close(fd);
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == std::string(0x40000, '\xFF'));
}

// NOR semantics: each written byte is ANDed with what is stored. After the erase, F0 0F FF and
// then 3C 3C 3C at offset 10 leave F0&3C=30, 0F&3C=0C and FF&3C=3C, framed by erased 0xFF at 9 and
// 13.
TEST_F(FakeMtd, WritesOnlyClearBits)
{
	EXPECT_EQ(Erase("/dev/mtd0", 0, kBlock), (Outcome{0, 0}));
	EXPECT_EQ(WriteAt("/dev/mtd0", "\xF0\x0F\xFF", 10), (Outcome{3, 0}));
	EXPECT_EQ(WriteAt("/dev/mtd0", "\x3C\x3C\x3C", 10), (Outcome{3, 0}));
	EXPECT_EQ(ReadAt("/dev/mtd0", 5, 9), std::string("\xFF\x30\x0C\x3C\xFF", 5));
	// write() goes on from the file position.
	int fd = open("/dev/mtd0", O_RDWR);
	ASSERT_GE(fd, 0);
	// write() advances the descriptor's position: 100, then 102 after two bytes, then 103.
	ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
	EXPECT_EQ(write(fd, "\x01\x02", 2), 2);
	EXPECT_EQ(write(fd, "\x03", 1), 1);
	EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 103);
	close(fd);
	EXPECT_EQ(ReadAt("/dev/mtd0", 3, 100), "\x01\x02\x03");
	// Erased flash takes any bytes again.
	EXPECT_EQ(Erase("/dev/mtd0", 0, kBlock), (Outcome{0, 0}));
	// Only an erase sets bits back to 1, so after it 0x5A reads back unchanged.
	EXPECT_EQ(WriteAt("/dev/mtd0", "\x5A", 10), (Outcome{1, 0}));
	EXPECT_EQ(ReadAt("/dev/mtd0", 1, 10), "\x5A");
}

// From position 0x3FFFE, a 4-byte write stores only "ab" and returns 2. Once at the end, even a
// zero-length write gives ENOSPC, while a zero-length pwrite inside the device returns 0. An
// offset past the end gives ENOSPC and a negative one gives EINVAL. stat must still report exactly
// 0x40000.
TEST_F(FakeMtd, WritePastTheEndIsShortThenNoSpace)
{
	Erase("/dev/mtd0", 0, 0x40000);
	int fd = open("/dev/mtd0", O_WRONLY);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(lseek(fd, 0x40000 - 2, SEEK_SET), 0x40000 - 2);
	EXPECT_EQ(Done(write(fd, "abcd", 4)), (Outcome{2, 0}));
	EXPECT_EQ(Done(write(fd, "cd", 2)), (Outcome{-1, ENOSPC}));
	EXPECT_EQ(Done(write(fd, "", 0)), (Outcome{-1, ENOSPC}));
	EXPECT_EQ(Done(pwrite(fd, "", 0, 0x10)), (Outcome{0, 0}));
	EXPECT_EQ(Done(pwrite(fd, "x", 1, 0x50000)), (Outcome{-1, ENOSPC}));
	EXPECT_EQ(Done(pwrite(fd, "x", 1, -1)), (Outcome{-1, EINVAL}));
	close(fd);
	struct stat st;
	ASSERT_EQ(stat("/dev/mtd0", &st), 0);
	EXPECT_EQ(st.st_size, 0x40000);
	EXPECT_EQ(fakemtd::Contents("/dev/mtd0").substr(0x40000 - 2), "ab");
}

// The driver keeps the position on the device; a regular file would let it
// go anywhere past the end.
TEST_F(FakeMtd, SeekStaysOnTheDevice)
{
	const off_t size = 0x40000, start = 0x100;
	struct Case {
		off_t off;
		int whence;
		// -1 stands for failure with EINVAL and the position kept at start.
		off_t want; // -1: EINVAL, the position kept
	} cases[] = {
		{size, SEEK_SET, size},	       {size + 1, SEEK_SET, -1},   {-1, SEEK_SET, -1},
		{0, SEEK_END, size},	       {1, SEEK_END, -1},	   {-size, SEEK_END, 0},
		{-size - 1, SEEK_END, -1},     {size - start, SEEK_CUR, size}, {size - start + 1, SEEK_CUR, -1},
		{-start, SEEK_CUR, 0},	       {INT64_MAX, SEEK_CUR, -1},  {0, SEEK_DATA, -1},
	};
	int fd = open("/dev/mtd0", O_RDWR);
	ASSERT_GE(fd, 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.off << " whence " << c.whence);
		// Resets the position before every case, so a failed case is checked against a known
		// start.
		ASSERT_EQ(lseek(fd, start, SEEK_SET), start);
		EXPECT_EQ(Done(lseek(fd, c.off, c.whence)), (Outcome{c.want, c.want < 0 ? EINVAL : 0}));
		EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.want < 0 ? start : c.want);
	}
	close(fd);
	// Other files are the kernel's business.
	harness::WriteText("/tmp/plain", "x");
	fd = open("/tmp/plain", O_RDONLY);
	ASSERT_GE(fd, 0);
	// A plain file allows a position past its end, unlike the devices above.
	EXPECT_EQ(lseek(fd, 100, SEEK_SET), 100);
	close(fd);
}

// Growing from 0x40000 to 0x60000 keeps the old bytes ("keep" plus zeros) and appends 0x20000
// erased 0xFF bytes. The new start, 0x10000, is written to the layout file as offset 65536, and
// MEMGETINFO and /proc/mtd report the new size.
TEST_F(FakeMtd, ResizeMovesThePartition)
{
	fakemtd::Write("/dev/mtd0", "keep");
	SizeRecord grow{0x10000, 0x60000};
	EXPECT_EQ(Ioctl("/dev/mtd0", kSetSize, &grow), (Outcome{0, 0}));
	std::string bytes = fakemtd::Contents("/dev/mtd0");
	ASSERT_EQ(bytes.size(), 0x60000u);
	EXPECT_EQ(bytes.substr(0, 4), "keep");
	EXPECT_EQ(bytes.substr(4, 0x40000 - 4), std::string(0x40000 - 4, '\0'));
	EXPECT_EQ(bytes.substr(0x40000), std::string(0x20000, '\xFF'));
	mtd_info_user info{};
	EXPECT_EQ(Ioctl("/dev/mtd0", MEMGETINFO, &info), (Outcome{0, 0}));
	EXPECT_EQ(info.size, 0x60000u);
	FILE *fp = fopen("/proc/mtd", "r");
	EXPECT_NE(Slurp(fp).find("mtd0: 00060000 00010000 \"RedBoot\"\n"), std::string::npos);
	if (fp)
		fclose(fp);
	EXPECT_NE(harness::ReadText(fakemtd::kLayout).find("65536"), std::string::npos); // the new offset

	// Shrinking truncates to the first 0x10000 bytes and keeps them, while a size of zero is
	// refused with EINVAL.
	SizeRecord shrink{0, 0x10000};
	EXPECT_EQ(Ioctl("/dev/mtd0", kSetSize, &shrink), (Outcome{0, 0}));
	EXPECT_EQ(fakemtd::Contents("/dev/mtd0"), "keep" + std::string(0x10000 - 4, '\0'));
	SizeRecord none{0, 0};
	EXPECT_EQ(Ioctl("/dev/mtd0", kSetSize, &none), (Outcome{-1, EINVAL}));
}

TEST_F(FakeMtd, ModifyEntryRewritesOnlyItsFields)
{
	// Two entries followed by an erased 256-byte slot; each case rewrites this before it runs.
	std::string dir = FisEntry("RedBoot", 0, 0x40000, 0x30000) + FisEntry("linux", 0x40000, kMiB, 1234) +
			  std::string(256, '\xFF');
	fakemtd::Write("/dev/mtd2", dir);
	struct Case {
		const char *name;
		int err;
	} cases[] = {{"linux", 0}, {"RedBoot", 0}, {"linu", EINVAL}, {"FIS directory", EINVAL}, {"", EINVAL}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fakemtd::Write("/dev/mtd2", dir);
		EntryRecord rec{};
		memcpy(rec.name, c.name, strlen(c.name));
		rec.start = 0x50000;
		rec.size = 0x80000;
		rec.dataLength = 777;
		EXPECT_EQ(Ioctl("/dev/mtd2", kModifyEntry, &rec), (Outcome{c.err ? -1 : 0, c.err}));
		std::string want = dir;
		if (!c.err) {
			// "linux" is the second entry, so its record starts at byte 256. The rewritten entry
			// keeps the 0x11 filler, which FisEntry also produces.
			size_t at = strcmp(c.name, "linux") == 0 ? 256 : 0;
			want.replace(at, 256, FisEntry(c.name, 0x50000, 0x80000, 777));
		}
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd2").substr(0, dir.size()) == want);
	}
}

// /proc/mtd is generated from the layout, with size and erase size as 8 hex digits, and the same
// text must come through stdio, plain read() and a separate program.
TEST_F(FakeMtd, ProcMtdFromTheLayout)
{
	const std::string want = "dev:    size   erasesize  name\n"
				 "mtd0: 00040000 00010000 \"RedBoot\"\n"
				 "mtd1: 00100000 00010000 \"linux\"\n"
				 "mtd2: 00020000 00020000 \"FIS directory\"\n";
	FILE *fp = fopen("/proc/mtd", "r");
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(Slurp(fp), want);
	fclose(fp);
	int fd = open("/proc/mtd", O_RDONLY);
	ASSERT_GE(fd, 0);
	std::string text(4096, '\0');
	ssize_t n = read(fd, text.data(), text.size());
	close(fd);
	EXPECT_EQ(text.substr(0, n < 0 ? 0 : n), want);
	// A child of the process under test sees the same.
	int pipefd[2];
	ASSERT_EQ(pipe(pipefd), 0);
	pid_t pid = fork();
	if (pid == 0) {
		// The child sends cat's standard output into the pipe; _exit(127) stops it from going on
		// into the test's own code if exec fails.
		dup2(pipefd[1], 1);
		execl("/bin/cat", "cat", "/proc/mtd", (char *)nullptr);
		_exit(127);
	}
	// The parent must close its write end, or Slurp would never see end of file after cat exits.
	close(pipefd[1]);
	FILE *out = fdopen(pipefd[0], "r");
	EXPECT_EQ(Slurp(out), want);
	fclose(out);
	waitpid(pid, nullptr, 0);
}

// Without a fixture no layout exists. /dev/mtd0 is then a plain file: writes overwrite bits
// instead of clearing them, MTD requests get ENOTTY, /proc/mtd does not exist, and nothing is
// journaled.
TEST(FakeMtdWithoutLayout, PassesThrough)
{
	harness::WriteText("/dev/mtd0", std::string(16, '\0'));
	EXPECT_EQ(WriteAt("/dev/mtd0", "\xFF\xFF", 0), (Outcome{2, 0}));
	EXPECT_EQ(ReadAt("/dev/mtd0", 2, 0), "\xFF\xFF");
	mtd_info_user info{};
	EXPECT_EQ(Ioctl("/dev/mtd0", MEMGETINFO, &info), (Outcome{-1, ENOTTY}));
	errno = 0;
	EXPECT_EQ(fopen("/proc/mtd", "r"), nullptr);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_TRUE(fakemtd::Journal().empty());
	// A layout written after the start is taken up.
	fakemtd::Install({{"/dev/mtd0", "RedBoot", 0, 0x20000, kBlock}});
	// The layout is read again after Install, so a layout created mid-run takes effect on the next
	// call.
	EXPECT_EQ(Ioctl("/dev/mtd0", MEMGETINFO, &info), (Outcome{0, 0}));
	EXPECT_EQ(info.size, 0x20000u);
}

// One call of a fault scenario.
enum Step { kOpenMtd0, kOpenMtd1, kRead, kWrite, kGetInfo, kEraseBlock, kLock, kUnlock, kResize, kModify };

// Every step opens its own descriptor, so open rules see one open per step. The fixed arguments
// are an erase and lock of all of mtd0, a resize to its current size, and a rewrite of the RedBoot
// entry.
Outcome RunStep(Step step)
{
	static char buf[64];
	erase_info_user all{0, 0x40000};
	mtd_info_user info{};
	SizeRecord rs{0, 0x40000};
	EntryRecord rec{"RedBoot", 0, 0x40000, 1};
	switch (step) {
	case kOpenMtd0:
	case kOpenMtd1: {
		int fd = open(step == kOpenMtd0 ? "/dev/mtd0" : "/dev/mtd1", O_RDONLY);
		Outcome o = Done(fd);
		if (fd >= 0) {
			close(fd);
			// A successful open is reported as 0, so expectations do not depend on the descriptor
			// number.
			o.result = 0;
		}
		return o;
	}
	case kRead: {
		int fd = open("/dev/mtd0", O_RDONLY);
		Outcome o = Done(pread(fd, buf, 8, 0));
		close(fd);
		return o;
	}
	case kWrite:
		return WriteAt("/dev/mtd0", "abcdefgh", 0);
	case kGetInfo:
		return Ioctl("/dev/mtd0", MEMGETINFO, &info);
	case kEraseBlock:
		return Erase("/dev/mtd0", 0, kBlock);
	case kLock:
		return Ioctl("/dev/mtd0", MEMLOCK, &all);
	case kUnlock:
		return Ioctl("/dev/mtd0", MEMUNLOCK, &all);
	case kResize:
		return Ioctl("/dev/mtd0", kSetSize, &rs);
	case kModify:
		return Ioctl("/dev/mtd2", kModifyEntry, &rec);
	}
	// Reached only by a Step outside the switch; {} compares equal to success.
	return {};
}

// A rule reads OP DEVICE COUNT ACTION. COUNT is N for the Nth matching call, N- for it and every
// later one, or * for all. Counting is per rule and restarts at each SetFaults. "ioctl" counts
// getinfo, erase and unlock together. Both fismodify rules count the first call, so the third is
// EBUSY even though the first rule took the first. The action can be an errno name, a bare errno
// number, short= or flip=.
TEST_F(FakeMtd, FaultRules)
{
	fakemtd::Write("/dev/mtd2", FisEntry("RedBoot", 0, 0x40000, 1) + std::string(256, '\xFF'));
	const Outcome ok{0, 0}, eight{8, 0};
	struct Case {
		const char *rules;
		std::vector<Step> steps;
		std::vector<Outcome> want;
	} cases[] = {
		{"erase /dev/mtd0 2 EIO", {kEraseBlock, kEraseBlock, kEraseBlock}, {ok, {-1, EIO}, ok}},
		{"erase * 2- EROFS", {kEraseBlock, kEraseBlock, kEraseBlock}, {ok, {-1, EROFS}, {-1, EROFS}}},
		{"erase /dev/mtd1 * EIO", {kEraseBlock}, {ok}},
		{"write /dev/mtd0 1 short=3", {kWrite, kWrite}, {{3, 0}, eight}},
		{"write /dev/mtd0 2 ENOSPC", {kWrite, kWrite, kWrite}, {eight, {-1, ENOSPC}, eight}},
		{"write * * 5", {kWrite, kRead}, {{-1, EIO}, eight}},
		{"read /dev/mtd0 1 short=0", {kRead, kRead}, {{0, 0}, eight}},
		{"read /dev/mtd0 2 EBADMSG", {kRead, kRead, kRead}, {eight, {-1, EBADMSG}, eight}},
		{"open /dev/mtd1 1 EACCES", {kOpenMtd0, kOpenMtd1, kOpenMtd1}, {ok, {-1, EACCES}, ok}},
		{"getinfo /dev/mtd0 1 ENODEV", {kGetInfo, kGetInfo, kLock}, {{-1, ENODEV}, ok, ok}},
		{"ioctl /dev/mtd0 2 EPERM", {kGetInfo, kEraseBlock, kUnlock}, {ok, {-1, EPERM}, ok}},
		{"lock * * EIO; unlock /dev/mtd0 2 EIO", {kLock, kUnlock, kUnlock}, {{-1, EIO}, ok, {-1, EIO}}},
		{"resize /dev/mtd0 1 EINVAL", {kResize, kResize}, {{-1, EINVAL}, ok}},
		{"fismodify /dev/mtd2 1 EIO\nfismodify /dev/mtd2 3 EBUSY", {kModify, kModify, kModify},
		 {{-1, EIO}, ok, {-1, EBUSY}}},
		{"# nothing\n\nerase /dev/mtd0 1 EINTR", {kEraseBlock, kEraseBlock}, {{-1, EINTR}, ok}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.rules);
		fakemtd::SetFaults(c.rules);
		std::vector<Outcome> got;
		for (Step s : c.steps)
			got.push_back(RunStep(s));
		// Rules are separated by ';' or newlines; '#' lines and blank lines are skipped, as the
		// last case shows.
		EXPECT_EQ(got, c.want);
	}
	// An empty rule set removes every fault.
	fakemtd::SetFaults("");
	EXPECT_EQ(RunStep(kEraseBlock), ok);
	// Each is refused: count 0, an unknown op, an unknown errno name, short= on erase (short= is
	// allowed only for read and write), a non-numeric flip, a missing action, a device that is not
	// a path, and a trailing word.
	for (const char *bad : {"erase /dev/mtd0 0 EIO", "burn * 1 EIO", "erase * 1 EWHAT", "erase * 1 short=2",
				"read * 1 flip=x", "write * 1", "erase mtd0 1 EIO", "read * 1- flip=1 extra"})
		EXPECT_THROW(fakemtd::SetFaults(bad), std::runtime_error) << bad;
}

// A failed write or erase must not touch the device, even though an all-zero write would otherwise
// clear every bit.
TEST_F(FakeMtd, FailedWritesAndErasesLeaveTheDevice)
{
	fakemtd::Write("/dev/mtd0", "abcdefgh");
	fakemtd::SetFaults("write * * EIO; erase * * EIO");
	EXPECT_EQ(WriteAt("/dev/mtd0", std::string(8, '\0'), 0), (Outcome{-1, EIO}));
	EXPECT_EQ(Erase("/dev/mtd0", 0, kBlock), (Outcome{-1, EIO}));
	EXPECT_EQ(fakemtd::Contents("/dev/mtd0").substr(0, 8), "abcdefgh");
}

TEST_F(FakeMtd, FlipCountsReadsAndLeavesTheDevice)
{
	fakemtd::Write("/dev/mtd0", "abcdefgh");
	// flip=5 is a device offset: only the second read inverts byte 5 ('f'), which lands at index 1
	// of a 4-byte read from 4.
	fakemtd::SetFaults("read /dev/mtd0 2 flip=5");
	int fd = open("/dev/mtd0", O_RDONLY);
	ASSERT_GE(fd, 0);
	char buf[4];
	struct {
		off_t off;
		std::string want;
	} reads[] = {{4, "efgh"}, {4, std::string("e") + char('f' ^ 0xFF) + "gh"}, {4, "efgh"}};
	for (const auto &r : reads) {
		ASSERT_EQ(pread(fd, buf, 4, r.off), 4);
		EXPECT_EQ(std::string(buf, 4), r.want);
	}
	// read() counts too; a read that misses the byte is left alone.
	fakemtd::SetFaults("read /dev/mtd0 * flip=5");
	ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
	ASSERT_EQ(read(fd, buf, 4), 4);
	EXPECT_EQ(std::string(buf, 4), "abcd");
	ASSERT_EQ(read(fd, buf, 4), 4);
	EXPECT_EQ(std::string(buf, 4), std::string("e") + char('f' ^ 0xFF) + "gh");
	close(fd);
	// Flips alter only what a read returns, never the stored bytes.
	EXPECT_EQ(fakemtd::Contents("/dev/mtd0").substr(0, 8), "abcdefgh");
}

// Each journal line holds op, device, three numbers, a name, result and errno, plus the progress
// file's text at that moment. Open records its flags; erase, write and read record offset and
// length; fismodify records start, size, length and the entry name. UPDTSetProgress shows up as a
// progress entry on /tmp/update.progress.
TEST_F(FakeMtd, JournalsCallsWithTheProgress)
{
	fakemtd::ClearJournal();
	fakemtd::SetFaults("erase /dev/mtd1 2 EIO");
	ASSERT_EQ(UPDTSetProgress(UPDT_PHASE_FLASH, 30), 0);
	int fd = open("/dev/mtd1", O_RDWR);
	ASSERT_GE(fd, 0);
	erase_info_user ei{0x10000, 0x20000};
	EXPECT_EQ(ioctl(fd, MEMERASE, &ei), 0);
	ASSERT_EQ(UPDTSetProgress(UPDT_PHASE_FLASH, 55), 0);
	EXPECT_EQ(ioctl(fd, MEMERASE, &ei), -1);
	EXPECT_EQ(pwrite(fd, "xyz", 3, 7), 3);
	char buf[5];
	EXPECT_EQ(pread(fd, buf, 5, kMiB - 2), 2);
	close(fd);
	ASSERT_EQ(UPDTSetProgress(UPDT_PHASE_FLASH, 55), 0);
	EntryRecord rec{"nope", 1, 2, 3};
	// mtd2 holds no "nope" entry, so this fails with EINVAL, which the journal records.
	Ioctl("/dev/mtd2", kModifyEntry, &rec);

	auto calls = fakemtd::Journal();
	std::vector<std::string> lines;
	for (const auto &c : calls)
		lines.push_back(c.op + " " + c.device + " " + std::to_string(c.a) + " " + std::to_string(c.b) + " " +
				std::to_string(c.c) + " [" + c.name + "] " + std::to_string(c.result) + " " +
				std::to_string(c.err) + " [" + c.progress + "]");
	std::vector<std::string> want = {
		"progress /tmp/update.progress 0 0 0 [] 0 0 [P:30:]",
		"open /dev/mtd1 2 0 0 [] " + std::to_string(fd) + " 0 [P:30:]",
		"erase /dev/mtd1 65536 131072 0 [] 0 0 [P:30:]",
		"progress /tmp/update.progress 0 0 0 [] 0 0 [P:55:]",
		"erase /dev/mtd1 65536 131072 0 [] -1 5 [P:55:]",
		"write /dev/mtd1 7 3 0 [] 3 0 [P:55:]",
		"read /dev/mtd1 1048574 5 0 [] 2 0 [P:55:]",
		"progress /tmp/update.progress 0 0 0 [] 0 0 [P:55:]",
		"open /dev/mtd2 2 0 0 [] " + std::to_string(fd) + " 0 [P:55:]",
		"fismodify /dev/mtd2 1 2 3 [nope] -1 22 [P:55:]",
	};
	EXPECT_EQ(lines, want);
	// Every progress entry tagged P is returned in order, repeated values included.
	EXPECT_EQ(fakemtd::ProgressSeen('P'), (std::vector<int>{30, 55, 55}));
	EXPECT_TRUE(fakemtd::ProgressSeen('C').empty());
	fakemtd::ClearJournal();
	EXPECT_TRUE(fakemtd::Journal().empty());
}

// A descriptor from fopen is served like one from open, and open rules apply to fopen too, with
// the rule's errno left in errno.
TEST_F(FakeMtd, StdioDescriptorsServeIoctls)
{
	FILE *fp = fopen("/dev/mtd1", "r+");
	ASSERT_NE(fp, nullptr);
	mtd_info_user info{};
	EXPECT_EQ(ioctl(fileno(fp), MEMGETINFO, &info), 0);
	EXPECT_EQ(info.size, kMiB);
	fclose(fp);
	fakemtd::SetFaults("open /dev/mtd1 1 ENXIO");
	errno = 0;
	EXPECT_EQ(fopen("/dev/mtd1", "r"), nullptr);
	EXPECT_EQ(errno, ENXIO);
}


// The kernel action hands the call to the kernel untouched: on a file device
// the kernel knows no MTD request, and a write is the file system's.
TEST_F(FakeMtd, KernelActionPassesTheCallThrough)
{
	fakemtd::Write("/dev/mtd2", FisEntry("RedBoot", 0, 0x40000, 1) + std::string(256, '\xFF'));
	const Outcome ok{0, 0}, notty{-1, ENOTTY};
	struct Case {
		const char *rules;
		std::vector<Step> steps;
		std::vector<Outcome> want;
	} cases[] = {
		{"lock * * kernel", {kLock, kUnlock}, {notty, ok}},
		{"unlock /dev/mtd0 * kernel", {kUnlock, kLock}, {notty, ok}},
		{"unlock * 2 kernel", {kUnlock, kUnlock, kUnlock}, {ok, notty, ok}},
		{"getinfo * * kernel", {kGetInfo}, {notty}},
		{"erase * * kernel", {kEraseBlock}, {notty}},
		{"resize * * kernel; fismodify * * kernel", {kResize, kModify}, {notty, notty}},
		{"ioctl /dev/mtd0 * kernel", {kGetInfo, kEraseBlock, kModify}, {notty, notty, ok}},
		{"open * * kernel", {kOpenMtd0, kGetInfo}, {ok, ok}},
		{"unlock * * kernel; unlock * * EIO", {kUnlock}, {notty}}, // the first rule that matches
	};
	const std::string before = fakemtd::Contents("/dev/mtd0");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.rules);
		fakemtd::SetFaults(c.rules);
		std::vector<Outcome> got;
		for (Step s : c.steps)
			got.push_back(RunStep(s));
		EXPECT_EQ(got, c.want);
		EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == before);
	}
	fakemtd::ClearJournal();
	fakemtd::SetFaults("unlock * * kernel");
	RunStep(kUnlock);
	auto calls = fakemtd::Journal();
	// The two entries are RunStep's open and the unlock, which is journaled with the kernel's
	// ENOTTY.
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[1].op + " " + std::to_string(calls[1].result) + " " + std::to_string(calls[1].err),
		  "unlock -1 " + std::to_string(ENOTTY));

	// Writes: no bit clearing, no stop at the device end; reads: no fault.
	fakemtd::SetFaults("write * * kernel; read /dev/mtd0 * kernel; read * * flip=0");
	EXPECT_EQ(WriteAt("/dev/mtd0", "\xFF\x5A", 0), (Outcome{2, 0}));
	EXPECT_EQ(WriteAt("/dev/mtd0", "end", 0x40000 - 1), (Outcome{3, 0}));
	EXPECT_EQ(ReadAt("/dev/mtd0", 2, 0), "\xFF\x5A");
	std::string bytes = fakemtd::Contents("/dev/mtd0");
	EXPECT_EQ(bytes.size(), 0x40000u + 2);
	EXPECT_EQ(bytes.substr(0x40000 - 1), "end");

	// "kernel" takes no value, is lowercase only, allows no trailing word and still needs a count.
	for (const char *good : {"read * 1 kernel", "ioctl /dev/mtd0 2- kernel", "open * * kernel"})
		EXPECT_NO_THROW(fakemtd::SetFaults(good)) << good;
	for (const char *bad : {"erase * 1 kernel=1", "erase * 1 kern", "erase * 1 kernel extra", "erase * kernel",
				"erase * 1 KERNEL"})
		EXPECT_THROW(fakemtd::SetFaults(bad), std::runtime_error) << bad;
}

// A kernel device gets no file and keeps its mark through a resize; the
// kernel's /proc/mtd is read.
TEST(FakeMtdKernelDevice, InstallMakesNoFile)
{
	// The sixth field marks mtd5 as a kernel device, so Install creates no file for it, while mtd6
	// gets a file of its full size.
	fakemtd::Install({{"/dev/mtd5", "RedBoot", 0, 0x40000, kBlock, true}, {"/dev/mtd6", "linux", 0x40000, kMiB}});
	struct stat st;
	EXPECT_NE(stat("/dev/mtd5", &st), 0);
	EXPECT_EQ(stat("/dev/mtd6", &st), 0);
	EXPECT_EQ(st.st_size, kMiB);
	const std::string layout = harness::ReadText(fakemtd::kLayout);
	// The mark must appear exactly once and belong to mtd5's entry, which comes before mtd6.
	size_t mark = layout.find("\"kernel\":true");
	ASSERT_NE(mark, std::string::npos) << layout;
	EXPECT_EQ(layout.find("\"kernel\"", mark + 1), std::string::npos) << layout;
	EXPECT_LT(mark, layout.find("mtd6"));
	// Not generated: absent here, or the host's own.
	errno = 0;
	FILE *fp = fopen("/proc/mtd", "r");
	if (!fp) {
		EXPECT_EQ(errno, ENOENT);
	} else {
		EXPECT_EQ(Slurp(fp).find("\"linux\""), std::string::npos);
		fclose(fp);
	}
}

// Here a regular file stands where the kernel's device would be, to show what
// goes to the kernel: it knows no MTD request, so these fail with ENOTTY.
TEST(FakeMtdKernelDevice, KernelAnswersWhatItHas)
{
	const std::string dir = FisEntry("RedBoot", 0, 0x40000, 1) + std::string(256, '\xFF');
	// The file holds a valid directory, so any ENOTTY below comes from the kernel, not from a
	// missing entry.
	harness::WriteText("/dev/mtd5", dir + std::string(0x40000 - dir.size(), '\0'));
	fakemtd::Install({{"/dev/mtd5", "RedBoot", 0, 0x40000, kBlock, true}});
	fakemtd::ClearJournal();
	mtd_info_user info{};
	erase_info_user all{0, 0x40000};
	SizeRecord rs{0x10000, 0x20000};
	EntryRecord rec{"RedBoot", 5, 6, 7};
	int arg = 0;
	struct Case {
		const char *what;
		unsigned long request;
		void *arg;
		Outcome want;
	} cases[] = {
		{"getinfo", MEMGETINFO, &info, {-1, ENOTTY}},
		{"erase", MEMERASE, &all, {-1, ENOTTY}},
		{"other", MEMGETREGIONCOUNT, &arg, {-1, ENOTTY}},
		{"lock (sized by getinfo)", MEMLOCK, &all, {-1, ENOTTY}},
		{"fismodify (geometry by getinfo)", kModifyEntry, &rec, {-1, ENOTTY}},
		{"resize (recorded only)", kSetSize, &rs, {0, 0}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(Ioctl("/dev/mtd5", c.request, c.arg), c.want);
	}
	// The mode check still applies to a kernel device: resize on a read-only descriptor gets
	// EPERM.
	EXPECT_EQ(Ioctl("/dev/mtd5", kSetSize, &rs, O_RDONLY), (Outcome{-1, EPERM}));
	// Written as given, past the end too: the kernel device checks that itself.
	EXPECT_EQ(WriteAt("/dev/mtd5", "\xFF", 0x200), (Outcome{1, 0}));
	EXPECT_EQ(WriteAt("/dev/mtd5", "xy", 0x40000), (Outcome{2, 0}));
	fakemtd::SetFaults("write * 1 short=1");
	// Fault rules still apply: short=1 stores only "a", leaving the following byte zero.
	EXPECT_EQ(WriteAt("/dev/mtd5", "ab", 0x300), (Outcome{1, 0}));
	std::string bytes = fakemtd::Contents("/dev/mtd5");
	EXPECT_EQ(bytes.size(), 0x40002u);
	EXPECT_TRUE(bytes.substr(0, dir.size()) == dir);
	EXPECT_EQ(bytes.substr(0x200, 1), "\xFF");
	EXPECT_EQ(bytes.substr(0x300, 2), std::string("a\0", 2));
	const std::string layout = harness::ReadText(fakemtd::kLayout);
	EXPECT_NE(layout.find("\"offset\":65536"), std::string::npos) << layout;
	EXPECT_NE(layout.find("\"size\":131072"), std::string::npos) << layout;
	EXPECT_NE(layout.find("\"kernel\":true"), std::string::npos) << layout;
	// The kernel's answers are journaled.
	auto calls = fakemtd::Journal();
	std::vector<std::string> seen;
	for (const auto &c : calls)
		if (c.op != "open")
			seen.push_back(c.op + " " + std::to_string(c.result) + " " + std::to_string(c.err));
	const std::string notty = std::to_string(ENOTTY);
	// The journal records the kernel's answers, the EPERM resize and the three writes, and skips
	// nothing but the opens.
	EXPECT_EQ(seen, (std::vector<std::string>{"getinfo -1 " + notty, "erase -1 " + notty, "ioctl -1 " + notty,
						  "lock -1 " + notty, "fismodify -1 " + notty, "resize 0 0",
						  "resize -1 1", "write 1 0", "write 2 0", "write 1 0"}));
}

} // namespace

// The whole-device driver behind /dev/mtd0: eight managed partitions.
namespace {

// Request numbers of the whole-device driver's layout query, format and partition calls; kUnit is
// the block unit that partition and format counts are given in.
constexpr unsigned long kGetLayout = 0x80044d1a;
constexpr unsigned long kFormat = 0x40044d18;
constexpr unsigned long kPartition = 0x40044d19;
constexpr uint32_t kUnit = 16384;

std::string Mtd(int i)
{
	return "/dev/mtd" + std::to_string(i);
}

// Partition i of blocks[i] units, laid end to end.
std::vector<fakemtd::Device> WholeLayout(const std::vector<uint32_t> &blocks, bool managed = true)
{
	std::vector<fakemtd::Device> devices;
	uint32_t offset = 0;
	for (size_t i = 0; i < blocks.size(); ++i) {
		// The seventh field marks a partition as managed by the whole-device driver. For example,
		// {1, 2} gives mtd0 at 0 with 16384 bytes and mtd1 at 16384 with 32768 bytes.
		devices.push_back({Mtd(i), "part" + std::to_string(i), offset, blocks[i] * kUnit, kUnit, false, managed});
		offset += blocks[i] * kUnit;
	}
	return devices;
}

// The request's outcome with the format's count as the argument itself.
Outcome FormatWith(unsigned long blocks, int flags = O_RDWR)
{
	// The block count travels as the ioctl argument value itself, not through a pointer.
	return Ioctl("/dev/mtd0", kFormat, reinterpret_cast<void *>(blocks), flags);
}

std::vector<uint32_t> QueryLayout(Outcome *outcome, int flags = O_RDWR)
{
	// The driver fills 8 pairs of (size, data length) words. Word 16 must keep the 0xA5A5A5A5
	// sentinel, which shows that exactly 64 bytes are written.
	std::vector<uint32_t> pairs(17, 0xA5A5A5A5u); // one word past the 64 bytes
	*outcome = Ioctl("/dev/mtd0", kGetLayout, pairs.data(), flags);
	return pairs;
}

class WholeDevice : public testing::Test {
protected:
	// Eight partitions of 4 units each, zero-filled.
	void SetUp() override { fakemtd::Install(WholeLayout({4, 4, 4, 4, 4, 4, 4, 4}), 0x00); }
};

TEST_F(WholeDevice, LayoutQueryFillsSizesAndDataLengths)
{
	// No fill argument, so untouched partitions are erased and report a data length of 0.
	fakemtd::Install(WholeLayout({1, 2, 3, 4, 5, 6, 7, 8}));
	fakemtd::Write("/dev/mtd2", std::string(100, 'x'));
	fakemtd::Write("/dev/mtd5", "\x7F", 20000); // the last byte that is not erased counts
	fakemtd::Write("/dev/mtd7", std::string(8 * kUnit, '\0'));
	for (int flags : {O_RDWR, O_RDONLY}) {
		SCOPED_TRACE(flags);
		Outcome o;
		std::vector<uint32_t> got = QueryLayout(&o, flags);
		EXPECT_EQ(o, (Outcome{0, 0}));
		// Data length runs up to the last byte that is not 0xFF. For example, 100 'x' bytes give
		// 100, a single 0x7F at 20000 gives 20001, and a partition that is all zeros gives its
		// whole size.
		std::vector<uint32_t> want = {kUnit,     0, 2 * kUnit, 0,     3 * kUnit, 100,   4 * kUnit, 0,
					      5 * kUnit, 0, 6 * kUnit, 20001, 7 * kUnit, 0,     8 * kUnit, 8 * kUnit,
					      0xA5A5A5A5u};
		EXPECT_EQ(got, want);
	}
	// A partition missing from the layout reads as empty.
	auto seven = WholeLayout({1, 2, 3, 4, 5, 6, 7});
	fakemtd::Install(seven);
	Outcome o;
	std::vector<uint32_t> got = QueryLayout(&o);
	EXPECT_EQ(o, (Outcome{0, 0}));
	// The eighth pair of a seven-partition layout reads as zero size and zero length.
	EXPECT_EQ(got[14], 0u);
	EXPECT_EQ(got[15], 0u);
	EXPECT_EQ(Ioctl("/dev/mtd0", kGetLayout, nullptr), (Outcome{-1, EFAULT}));
}

TEST_F(WholeDevice, FormatErasesEveryPartition)
{
	struct Case {
		unsigned long blocks;
		int flags;
		Outcome want;
	} cases[] = {
		{968, O_RDWR, {-1, EINVAL}}, {0, O_RDWR, {-1, EINVAL}}, {967, O_RDONLY, {-1, EPERM}},
		{967, O_RDWR, {0, 0}},	     {1, O_RDWR, {0, 0}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.blocks);
		fakemtd::Install(WholeLayout({4, 4, 4, 4, 4, 4, 4, 4}), 0x00);
		fakemtd::ClearJournal();
		EXPECT_EQ(FormatWith(c.blocks, c.flags), c.want);
		// A successful format erases every partition to 0xFF without changing its size; a refused
		// one leaves the zeros.
		const char fill = c.want.result == 0 ? '\xFF' : '\0';
		for (int i = 0; i < 8; ++i)
			EXPECT_TRUE(fakemtd::Contents(Mtd(i)) == std::string(4 * kUnit, fill)) << Mtd(i);
		auto formats = std::vector<fakemtd::Call>();
		for (const auto &call : fakemtd::Journal())
			if (call.op == "format")
				formats.push_back(call);
		// A refused format is journaled too, once, with the count as its first number.
		ASSERT_EQ(formats.size(), 1u);
		EXPECT_EQ(formats[0].a, c.blocks); // the argument is the count itself
	}
}

TEST_F(WholeDevice, PartitionLaysOutErasedPartitions)
{
	fakemtd::Write("/dev/mtd3", "old");
	// A sum of 967 is accepted. Each partition is resized to its count of units, erased and placed
	// end to end in the layout file.
	uint32_t counts[8] = {100, 200, 300, 1, 2, 3, 4, 357}; // 967
	fakemtd::ClearJournal();
	ASSERT_EQ(Ioctl("/dev/mtd0", kPartition, counts), (Outcome{0, 0}));
	uint32_t offset = 0;
	const std::string layout = harness::ReadText(fakemtd::kLayout);
	for (int i = 0; i < 8; ++i) {
		SCOPED_TRACE(i);
		const std::string bytes = fakemtd::Contents(Mtd(i));
		EXPECT_EQ(bytes.size(), counts[i] * kUnit);
		EXPECT_EQ(bytes.find_first_not_of('\xFF'), std::string::npos);
		EXPECT_NE(layout.find("\"offset\":" + std::to_string(offset)), std::string::npos);
		offset += counts[i] * kUnit;
	}
	Outcome o;
	std::vector<uint32_t> got = QueryLayout(&o);
	EXPECT_EQ(o, (Outcome{0, 0}));
	// Pair 2 reports 300 units and data length 0, since the partition is freshly erased.
	EXPECT_EQ(got[4], 300 * kUnit);
	EXPECT_EQ(got[5], 0u);
	auto calls = fakemtd::Journal();
	ASSERT_FALSE(calls.empty());
	// Entry 0 is the open made by Ioctl. The partition entry lists the counts and carries their
	// total, 967.
	EXPECT_EQ(calls[1].op, "partition");
	EXPECT_EQ(calls[1].name, "100,200,300,1,2,3,4,357");
	EXPECT_EQ(calls[1].a, 967u);

	uint32_t tooMany[8] = {100, 200, 300, 1, 2, 3, 4, 358};
	// A sum of 968 is refused and the layout stays as it was.
	EXPECT_EQ(Ioctl("/dev/mtd0", kPartition, tooMany), (Outcome{-1, EINVAL}));
	EXPECT_EQ(fakemtd::Contents("/dev/mtd7").size(), 357 * kUnit);
	// The count of the last format bounds the next layout.
	ASSERT_EQ(FormatWith(10), (Outcome{0, 0}));
	uint32_t eleven[8] = {1, 1, 1, 1, 1, 1, 1, 4};
	uint32_t ten[8] = {1, 1, 1, 1, 1, 1, 1, 3};
	// After FormatWith(10) the limit is 10 units, so a sum of 11 is refused and 10 is accepted.
	EXPECT_EQ(Ioctl("/dev/mtd0", kPartition, eleven), (Outcome{-1, EINVAL}));
	EXPECT_EQ(Ioctl("/dev/mtd0", kPartition, ten), (Outcome{0, 0}));
	EXPECT_EQ(Ioctl("/dev/mtd0", kPartition, ten, O_RDONLY), (Outcome{-1, EPERM}));
	EXPECT_EQ(Ioctl("/dev/mtd0", kPartition, nullptr), (Outcome{-1, EFAULT}));
	// All eight partitions must be there.
	fakemtd::Install(WholeLayout({4, 4, 4, 4, 4, 4, 4}));
	// The partition call needs all eight partitions in the layout; with seven it fails with
	// ENODEV.
	EXPECT_EQ(Ioctl("/dev/mtd0", kPartition, ten), (Outcome{-1, ENODEV}));
}

// The driver erases for itself: a write replaces the bytes there.
TEST_F(WholeDevice, WritesReplaceBytes)
{
	// In managed partitions a write replaces bytes, so 0F F0 over F0 0F reads back as written;
	// writes still stop at the partition end.
	EXPECT_EQ(WriteAt("/dev/mtd1", "\xF0\x0F", 10), (Outcome{2, 0}));
	EXPECT_EQ(WriteAt("/dev/mtd1", "\x0F\xF0", 10), (Outcome{2, 0}));
	EXPECT_EQ(ReadAt("/dev/mtd1", 2, 10), "\x0F\xF0");
	EXPECT_EQ(WriteAt("/dev/mtd1", "abc", 4 * kUnit - 1), (Outcome{1, 0}));
	EXPECT_EQ(WriteAt("/dev/mtd1", "abc", 4 * kUnit), (Outcome{-1, ENOSPC}));
}

// Only the whole-device driver's first device answers its requests.
TEST_F(WholeDevice, OtherDevicesDoNotKnowTheRequests)
{
	uint32_t counts[8] = {1, 1, 1, 1, 1, 1, 1, 1};
	uint32_t pairs[16];
	struct Case {
		const char *what;
		std::vector<fakemtd::Device> layout;
		std::string device;
	} cases[] = {
		{"second partition", WholeLayout({4, 4, 4, 4, 4, 4, 4, 4}), "/dev/mtd1"},
		{"flash without the driver", WholeLayout({4, 4, 4, 4, 4, 4, 4, 4}, false), "/dev/mtd0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fakemtd::Install(c.layout, 0x00);
		// Only a managed /dev/mtd0 serves these requests. Elsewhere they reach the kernel, which
		// answers ENOTTY and leaves the zeros in place.
		EXPECT_EQ(Ioctl(c.device, kGetLayout, pairs), (Outcome{-1, ENOTTY}));
		EXPECT_EQ(Ioctl(c.device, kFormat, reinterpret_cast<void *>(967ul)), (Outcome{-1, ENOTTY}));
		EXPECT_EQ(Ioctl(c.device, kPartition, counts), (Outcome{-1, ENOTTY}));
		EXPECT_TRUE(fakemtd::Contents(c.device) == std::string(4 * kUnit, '\0'));
	}
	// A kernel device gets them from the kernel, which knows none.
	harness::WriteText("/dev/mtd0", std::string(kUnit, '\0'));
	// Kernel device and managed at once: the requests go to the kernel.
	fakemtd::Install({{"/dev/mtd0", "part0", 0, kUnit, kUnit, true, true}});
	EXPECT_EQ(Ioctl("/dev/mtd0", kGetLayout, pairs), (Outcome{-1, ENOTTY}));
	EXPECT_EQ(FormatWith(967), (Outcome{-1, ENOTTY}));
}

TEST_F(WholeDevice, FaultRules)
{
	uint32_t counts[8] = {4, 4, 4, 4, 4, 4, 4, 4};
	uint32_t pairs[16];
	const Outcome ok{0, 0};
	struct Case {
		const char *rules;
		std::vector<int> steps; // 0 query, 1 format, 2 partition
		std::vector<Outcome> want;
	} cases[] = {
		{"getlayout /dev/mtd0 2 EIO", {0, 0, 0}, {ok, {-1, EIO}, ok}},
		{"format * 1 EROFS", {1, 1}, {{-1, EROFS}, ok}},
		{"partition /dev/mtd0 * EBUSY", {1, 2, 0}, {ok, {-1, EBUSY}, ok}},
		{"ioctl /dev/mtd0 2- EPERM", {0, 1, 2}, {ok, {-1, EPERM}, {-1, EPERM}}},
		{"partition /dev/mtd1 * EIO", {2}, {ok}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.rules);
		fakemtd::SetFaults(c.rules);
		std::vector<Outcome> got;
		for (int s : c.steps) {
			if (s == 0)
				got.push_back(Ioctl("/dev/mtd0", kGetLayout, pairs));
			else if (s == 1)
				got.push_back(FormatWith(967));
			else
				got.push_back(Ioctl("/dev/mtd0", kPartition, counts));
		}
		EXPECT_EQ(got, c.want);
	}
	// A failed format leaves the partitions as they were.
	fakemtd::Install(WholeLayout({4, 4, 4, 4, 4, 4, 4, 4}), 0x00);
	fakemtd::SetFaults("format * * EIO");
	EXPECT_EQ(FormatWith(967), (Outcome{-1, EIO}));
	// The failed format left mtd0's zeros in place instead of erasing them to 0xFF.
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == std::string(4 * kUnit, '\0'));
	// Refused: "layout" is not an op name, short= does not apply to format, and flip= does not
	// apply to partition.
	for (const char *bad : {"layout * 1 EIO", "format * 1 short=2", "partition * 1 flip=3"})
		EXPECT_THROW(fakemtd::SetFaults(bad), std::runtime_error) << bad;
}

} // namespace
