// The board stand-in itself: the board driver's four requests and the chip
// models behind the register files, as the product's code reaches them (raw
// descriptors and stdio), with their faults.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "fakeboard_client.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakeboard::Preload(box);
}

namespace {

// In the Linux ioctl encoding, the size bits of these numbers match the blocks the header names:
// 308, 136, 4 and 7 bytes.
constexpr unsigned long kSchedule = 0xc1344b13;
constexpr unsigned long kControl = 0xc0884b01;
constexpr unsigned long kPermit = 0x80044b29;
constexpr unsigned long kClock = 0xc0074b05;

// One request on a fresh descriptor, as the product opens the device.
int Request(unsigned long request, void *arg, int *err = nullptr)
{
	// Returns -100 when the open fails, so it cannot be mistaken for the -1 of a failed request.
	// errno is taken right after ioctl, before close can change it.
	int fd = open(fakeboard::kBios, O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return -100;
	int rc = ioctl(fd, request, arg);
	if (err)
		*err = errno;
	close(fd);
	return rc;
}

// Byte i is (7i + seed) mod 256, so seed 1 gives 01 08 0f …. Different seeds make the schedule and
// control blocks differ.
std::string Bytes(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
	return s;
}

// A word as the product writes it, by descriptor: the bytes taken or -1.
long WriteWord(unsigned host, const char *text, int *err = nullptr)
{
	int fd = open(fakeboard::GpioPath(host).c_str(), O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return -100;
	long n = write(fd, text, strlen(text));
	if (err)
		*err = errno;
	close(fd);
	return n;
}

// The register file's whole answer, by descriptor.
std::string ReadAnswer(unsigned host, int *rc = nullptr)
{
	int fd = open(fakeboard::GpioPath(host).c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "<no open>";
	std::string out;
	char buf[8];
	long n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		out.append(buf, n);
	if (rc)
		*rc = static_cast<int>(n);
	close(fd);
	return out;
}

TEST(FakeBoardBios, ScheduleAndControlAreRecordedByteForByte)
{
	std::string schedule = Bytes(308, 1), control = Bytes(136, 2);
	// The block is sent from a copy, so it can be compared afterwards to confirm it came back
	// unchanged.
	std::string sent = schedule;
	EXPECT_EQ(Request(kSchedule, sent.data()), 0);
	EXPECT_EQ(sent, schedule) << "the driver hands the block back unchanged";
	std::string c = control;
	EXPECT_EQ(Request(kControl, c.data()), 0);
	EXPECT_EQ(fakeboard::Schedules(), std::vector<std::string>{schedule});
	EXPECT_EQ(fakeboard::Controls(), std::vector<std::string>{control});
	auto calls = fakeboard::BiosCalls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].op, "schedule");
	EXPECT_EQ(calls[0].request, kSchedule);
	EXPECT_EQ(calls[1].op, "control");
}

TEST(FakeBoardBios, PermissionIsAnsweredAndCounted)
{
	int32_t answer = -1;
	EXPECT_EQ(Request(kPermit, &answer), 0);
	EXPECT_EQ(answer, 1) << "permitted until set";
	fakeboard::SetPermission(3);
	EXPECT_EQ(Request(kPermit, &answer), 0);
	EXPECT_EQ(answer, 3);
	EXPECT_EQ(fakeboard::PermissionQueries(), 2);
}

TEST(FakeBoardBios, ClockFillsSevenBinaryBytes)
{
	// 45, 58, 10, 14, 12 and 24 are 0x2d, 0x3a, 0x0a, 0x0e, 0x0c and 0x18. The eighth byte must
	// stay at the 0xEE fill, which shows exactly seven bytes were filled.
	fakeboard::SetClock({45, 58, 10, 2, 14, 12, 24});
	unsigned char b[8];
	memset(b, 0xEE, sizeof(b));
	EXPECT_EQ(Request(kClock, b), 0);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(b), 8), std::string("\x2d\x3a\x0a\x02\x0e\x0c\x18\xee", 8));
}

TEST(FakeBoardBios, ClockDefaultsToTheLocalTime)
{
	time_t before = time(nullptr);
	unsigned char b[7] = {};
	EXPECT_EQ(Request(kClock, b), 0);
	time_t after = time(nullptr);
	struct tm t0, t1;
	localtime_r(&before, &t0);
	localtime_r(&after, &t1);
	// The minute may turn between the two readings.
	bool atBefore = b[1] == t0.tm_min && b[2] == t0.tm_hour;
	bool atAfter = b[1] == t1.tm_min && b[2] == t1.tm_hour;
	EXPECT_TRUE(atBefore || atAfter) << int(b[2]) << ":" << int(b[1]);
	// The seconds byte is only checked for range, since it may have moved between the readings.
	EXPECT_LT(b[0], 60);
}

TEST(FakeBoardBios, FaultsAndUnknownRequests)
{
	// The schedule rule fails only the first schedule request. The permit rule fails every permit
	// request from the second on.
	fakeboard::SetFaults("schedule /dev/quorbios 1 EIO; permit * 2- EINVAL");
	std::string block = Bytes(308, 3);
	int err = 0;
	EXPECT_EQ(Request(kSchedule, block.data(), &err), -1);
	EXPECT_EQ(err, EIO);
	EXPECT_EQ(Request(kSchedule, block.data()), 0) << "only the first fails";
	int32_t answer = 0;
	EXPECT_EQ(Request(kPermit, &answer), 0);
	EXPECT_EQ(Request(kPermit, &answer, &err), -1);
	EXPECT_EQ(err, EINVAL);
	EXPECT_EQ(Request(0x4b99, &answer, &err), -1);
	EXPECT_EQ(err, ENOTTY);
	EXPECT_EQ(fakeboard::Schedules().size(), 1u) << "a failed request is no block";
	// Two schedule requests, two permit requests and one unknown request make five records,
	// failures included.
	EXPECT_EQ(fakeboard::BiosCalls().size(), 5u);
	// nogpio is allowed only on read, and "frobnicate" is no op, so both rules are refused.
	EXPECT_THROW(fakeboard::SetFaults("schedule /dev/quorbios 1 nogpio"), std::runtime_error);
	EXPECT_THROW(fakeboard::SetFaults("frobnicate * * EIO"), std::runtime_error);
}

TEST(FakeBoardGpio, NineSevenOFiveLatchesAFramedSelect)
{
	fakeboard::AddChip(3, fakeboard::Chip::k9705);
	fakeboard::SetRegister(3, 18, 0x2d);
	EXPECT_EQ(ReadAnswer(3), "") << "nothing latched yet";
	// 0xb00 is a rest and 0x900 a select, so nothing is latched until the framed select.
	EXPECT_EQ(WriteWord(3, "0xb00"), 5);
	EXPECT_EQ(WriteWord(3, "0x900"), 5);
	EXPECT_EQ(ReadAnswer(3), "gpio=0x2d\n");
	EXPECT_EQ(WriteWord(3, "0xb00"), 5);
	EXPECT_EQ(fakeboard::Words(3), (std::vector<uint32_t>{0xb00, 0x900, 0xb00}));
	EXPECT_EQ(fakeboard::Reads(3), std::vector<int>{18});
	for (const auto &c : fakeboard::GpioCalls(3))
		EXPECT_FALSE(c.unframed);
}

TEST(FakeBoardGpio, NineSevenOFiveSelectWithoutRestIsMarked)
{
	fakeboard::AddChip(3, fakeboard::Chip::k9705);
	fakeboard::SetRegister(3, 17, 0x1f);
	// 0x500 & 0x300 is 0x100, a select.
	EXPECT_EQ(WriteWord(3, "0x500"), 5) << "select straight away";
	EXPECT_EQ(ReadAnswer(3), "") << "no latch without rest first";
	EXPECT_EQ(WriteWord(3, "0x700"), 5);
	EXPECT_EQ(WriteWord(3, "0x500"), 5);
	EXPECT_EQ(ReadAnswer(3), "gpio=0x1f\n");
	EXPECT_EQ(WriteWord(3, "0x600"), 5) << "left to a strobe, not to rest";
	auto calls = fakeboard::GpioCalls(3);
	std::vector<bool> marks;
	for (const auto &c : calls)
		if (c.op == "write")
			marks.push_back(c.unframed);
	// A mark is set on the write that breaks a frame: on the first select, which had no rest
	// before it, and on 0x600 (only 0x200 set, no rest), which left the second select. The second
	// select itself is not marked.
	EXPECT_EQ(marks, (std::vector<bool>{true, false, false, true}));
}

TEST(FakeBoardGpio, ThreeXxxLatchesEveryWordShiftedBySeven)
{
	fakeboard::AddChip(5, fakeboard::Chip::k3xxx);
	fakeboard::SetRegister(5, 5, 0x1c);
	fakeboard::SetRegister(5, 4, 0x18);
	// Here the register is the word shifted right by seven: 0x280 gives 5, 0x200 gives 4 and 0x300
	// gives 6.
	EXPECT_EQ(WriteWord(5, "0x280"), 5);
	EXPECT_EQ(ReadAnswer(5), "gpio=0x1c\n");
	EXPECT_EQ(WriteWord(5, "0x200"), 5);
	EXPECT_EQ(ReadAnswer(5), "gpio=0x18\n");
	EXPECT_EQ(WriteWord(5, "0x300"), 5);
	EXPECT_EQ(ReadAnswer(5), "gpio=0x0\n") << "an unset register reads 0";
	EXPECT_EQ(fakeboard::Reads(5), (std::vector<int>{5, 4, 6}));
}

TEST(FakeBoardGpio, StdioStreamsAreServedAlike)
{
	fakeboard::AddChip(5, fakeboard::Chip::k3xxx);
	fakeboard::SetRegister(5, 6, 0xabc);
	FILE *w = fopen(fakeboard::GpioPath(5).c_str(), "w");
	ASSERT_NE(w, nullptr);
	// The stream is buffered, so the word reaches the file when fclose flushes it, which is why
	// fclose is checked.
	EXPECT_EQ(fprintf(w, "0x%x", 0x300), 5);
	EXPECT_EQ(fclose(w), 0);
	FILE *r = fopen(fakeboard::GpioPath(5).c_str(), "re");
	ASSERT_NE(r, nullptr);
	char *line = nullptr;
	size_t cap = 0;
	ASSERT_GT(getline(&line, &cap, r), 0);
	EXPECT_STREQ(line, "gpio=0xabc\n");
	free(line);
	fclose(r);
	EXPECT_EQ(fakeboard::Words(5), std::vector<uint32_t>{0x300});
}

TEST(FakeBoardGpio, LatchIsSharedBetweenProcesses)
{
	fakeboard::AddChip(7, fakeboard::Chip::k9705);
	fakeboard::SetRegister(7, 20, 0x5);
	// The latch comes from a word written by a child process and is read in the parent. Each word
	// text, such as "0x1300", is 6 bytes.
	EXPECT_EQ(harness::InChild([] { return WriteWord(7, "0x1300") == 6 && WriteWord(7, "0x1100") == 6 ? 0 : 1; }),
		  0);
	EXPECT_EQ(ReadAnswer(7), "gpio=0x5\n");
}

// A write of "0x300" selects register 6 on a 3xxx chip, since 0x300 >> 7 is 6.
struct GpioFault {
	const char *name;
	const char *rules;
	long write;       // result of writing "0x300"
	int writeErr;
	std::string answer; // then a read after a select of register 6
	int readRc;
	int readErr;
};

const GpioFault kGpioFaults[] = {
	{"busy write", "write * 1 EBUSY", -1, EBUSY, "gpio=0x77\n", 0, 0},
	{"short write", "write * 1 short=0", 0, 0, "gpio=0x77\n", 0, 0},
	{"read time-out", "read * 1 ETIMEDOUT", 5, 0, "", -1, ETIMEDOUT},
	{"no gpio", "read * * nogpio", 5, 0, "", 0, 0},
	{"short read", "read * * short=4", 5, 0, "gpio", 0, 0},
};

TEST(FakeBoardGpio, Faults)
{
	for (const auto &f : kGpioFaults) {
		SCOPED_TRACE(f.name);
		// AddChip clears the registers and latch, ClearJournal limits Words to this row, and the
		// rules are reset to none at the end of each row.
		fakeboard::AddChip(5, fakeboard::Chip::k3xxx);
		fakeboard::SetRegister(5, 6, 0x77);
		fakeboard::ClearJournal();
		fakeboard::SetFaults(f.rules);
		int err = 0;
		EXPECT_EQ(WriteWord(5, "0x300", &err), f.write);
		if (f.write < 0) {
			EXPECT_EQ(err, f.writeErr);
		}
		WriteWord(5, "0x300");
		int rc = 0;
		// Cleared so that a stale errno is not taken for the read's error.
		errno = 0;
		EXPECT_EQ(ReadAnswer(5, &rc), f.answer);
		EXPECT_EQ(rc, f.readRc);
		if (f.readRc < 0) {
			EXPECT_EQ(errno, f.readErr);
		}
		// The count is 2 when the first write took bytes, and 1 otherwise.
		EXPECT_EQ(fakeboard::Words(5).size(), f.write > 0 ? 2u : 1u) << "a failed word never reaches the chip";
		fakeboard::SetFaults("");
	}
}

TEST(FakeBoardGpio, TextThatIsNoNumberIsRefused)
{
	fakeboard::AddChip(5, fakeboard::Chip::k3xxx);
	int err = 0;
	// Text that is not a number is refused with EINVAL and is not recorded as a word.
	EXPECT_EQ(WriteWord(5, "0xzz", &err), -1);
	EXPECT_EQ(err, EINVAL);
	EXPECT_EQ(WriteWord(5, "0x280\n"), 6) << "a trailing newline is fine";
	EXPECT_EQ(fakeboard::Words(5), std::vector<uint32_t>{0x280});
}

TEST(FakeBoardGpio, SelectsFramed)
{
	struct Row {
		std::vector<uint32_t> words;
		bool framed;
	};
	const Row rows[] = {
		{{}, true},
		{{0xb00, 0x900, 0xb00}, true},
		{{0x1308, 0x1208, 0x1308}, true},
		{{0x900, 0xb00}, false},
		{{0xb00, 0x900}, false},
		{{0xb00, 0x900, 0xa00}, false},
		{{0x280, 0x300}, true},
	};
	for (const auto &r : rows)
		EXPECT_EQ(fakeboard::SelectsFramed(r.words), r.framed) << ::testing::PrintToString(r.words);
}

} // namespace
