/*
 * Tests for the board-control library against a fake board preloaded into every sandbox. The fake
 * board journals each open and driver call on /dev/quorbios, and can be told to fail chosen ones.
 * Auto power-on schedules and external control codes reach that driver unless the config enables
 * the second serial port. In that case the `BoardUart` fixture bind-mounts a pseudo-terminal slave
 * over the port path and reads the code's characters from the master. The helpers build expected
 * blocks from zeroed structs so that whole blocks, padding included, compare byte for byte.
 */
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include "fakeboard_client.h"
#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorhw/board.h"
#include "sandbox.h"

// Every test here gets the fake board whatever its name; the journal, fault and schedule calls
// below rely on it.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakeboard::Preload(box);
}

namespace {

// One schedule row, in the field order the `AutoPowerOnSchedule` entries take: minute, hour,
// weekday bits.
struct Entry {
	uint8_t minute, hour, weekdays;
};

// Zeroes the block first, so unused entries and padding are zero and blocks compare with `Bytes`.
// `count` and `enabled` are stored as given and not derived from the list, so tests can make them
// disagree with the entries.
AutoPowerOnSchedule Schedule(int count, int enabled, std::initializer_list<Entry> entries)
{
	AutoPowerOnSchedule s;
	memset(&s, 0, sizeof(s));
	s.count = count;
	s.enabled = enabled;
	int i = 0;
	for (const auto &e : entries)
		s.entries[i++] = {e.minute, e.hour, e.weekdays};
	return s;
}

// The raw object bytes as a string, so a failed `EXPECT_EQ` shows the whole block.
std::string Bytes(const void *p, size_t n)
{
	return std::string(static_cast<const char *>(p), n);
}

// The control block the driver should get. The text is copied without its terminator into a zeroed
// block, so ControlBlock(0x4002, 5, "hello") leaves every byte after "hello" zero.
std::string ControlBlock(int32_t code, int32_t len, const std::string &text = "")
{
	ExternalControlCmd cmd;
	memset(&cmd, 0, sizeof(cmd));
	cmd.code = code;
	cmd.len = len;
	memcpy(cmd.text, text.data(), text.size());
	return Bytes(&cmd, sizeof(cmd));
}

// Sets TZ for this process; the library reads it again on every schedule.
void SetZone(const char *tz)
{
	setenv("TZ", tz, 1);
	// Makes this process's own time conversions follow the new `TZ` at once.
	tzset();
}

// A local entry moves back by the zone's offset, and a day's wrap shifts the weekday bit. In
// CST-8, 07:30 on bit 0x02 less 8 hours is 23:30 the day before, bit 0x01, and bit 0x01 wraps to
// 0x40. In IST-5:30, 00:15 becomes 18:45 the day before. All-days 0x7F never shifts.
TEST(BoardSchedule, ConvertsLocalEntriesToUtc)
{
	struct {
		const char *tz;
		Entry local;
		Entry utc;
	} cases[] = {
		{"CST-8", {30, 7, 0x02}, {30, 23, 0x01}},
		{"CST-8", {30, 7, 0x01}, {30, 23, 0x40}},
		{"EST5", {0, 21, 0x40}, {0, 2, 0x01}},
		{"IST-5:30", {15, 0, 0x04}, {45, 18, 0x02}},
		{"IST-5:30", {44, 5, 0x7F}, {14, 0, 0x7F}},
		{"UTC0", {59, 23, 0x55}, {59, 23, 0x55}},
		// Daylight time the whole year: UTC-4 now, not the zone's UTC-5.
		{"EST5EDT,0/0,J365/25", {0, 21, 0x40}, {0, 1, 0x01}},
		{"EST5EDT,0/0,J365/25", {30, 19, 0x21}, {30, 23, 0x21}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.local.hour) + ":" + std::to_string(c.local.minute));
		SetZone(c.tz);
		// Each case reads only its own block from the journal.
		fakeboard::ClearJournal();
		AutoPowerOnSchedule in = Schedule(1, 1, {c.local});
		ASSERT_EQ(QUORExternalAutoPowerOnHwSet(&in), 0);
		auto sent = fakeboard::Schedules();
		ASSERT_EQ(sent.size(), 1u);
		AutoPowerOnSchedule want = Schedule(1, 1, {c.utc});
		EXPECT_EQ(sent[0], Bytes(&want, sizeof(want)));
	}
}

// Only the first `count` entries are converted; the expected block has zeros where the caller left
// 0xAA. The driver gets the schedule first and then the control block with code 0x5700.
TEST(BoardSchedule, EnabledBlockIsRebuiltThenEnableCodeSent)
{
	SetZone("CST-8");
	harness::LogCapture log("/dev/log");
	AutoPowerOnSchedule in = Schedule(2, 7, {{30, 7, 0x02}, {0, 12, 0x7F}});
	// Entries past the count must not reach the driver.
	for (int i = 2; i < QUOR_AUTO_POWER_ON_MAX; ++i)
		in.entries[i] = {0xAA, 0xAA, 0xAA};
	// Kept to prove the library worked on its own copy.
	AutoPowerOnSchedule copy = in;
	ASSERT_EQ(QUORExternalAutoPowerOnHwSet(&in), 0);
	EXPECT_EQ(memcmp(&in, &copy, sizeof(in)), 0) << "the caller's block was changed";

	// 12:00 in CST-8 is 04:00 the same day, so its 0x7F is unchanged.
	AutoPowerOnSchedule want = Schedule(2, 7, {{30, 23, 0x01}, {0, 4, 0x7F}});
	auto calls = fakeboard::BiosCalls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].op, "schedule");
	EXPECT_EQ(calls[0].request, 0xc1344b13u);
	EXPECT_EQ(calls[0].bytes, Bytes(&want, sizeof(want)));
	EXPECT_EQ(calls[1].op, "control");
	EXPECT_EQ(calls[1].request, 0xc0884b01u);
	EXPECT_EQ(calls[1].bytes, ControlBlock(0x5700, 0));
}

// A disabled block goes to the driver byte for byte, out-of-range count and entries included,
// followed by code 0x5701.
TEST(BoardSchedule, DisabledBlockGoesUnchangedThenDisableCode)
{
	SetZone("CST-8");
	AutoPowerOnSchedule in = Schedule(150, 0, {{30, 7, 0x02}, {99, 99, 0xFF}});
	for (int i = 2; i < QUOR_AUTO_POWER_ON_MAX; ++i)
		in.entries[i] = {static_cast<uint8_t>(i), 0xEE, static_cast<uint8_t>(i * 3)};
	ASSERT_EQ(QUORExternalAutoPowerOnHwSet(&in), 0);
	auto calls = fakeboard::BiosCalls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].op, "schedule");
	EXPECT_EQ(calls[0].bytes, Bytes(&in, sizeof(in)));
	EXPECT_EQ(calls[1].bytes, ControlBlock(0x5701, 0));
}

TEST(BoardSchedule, BadEnabledScheduleNeverOpensTheDevice)
{
	SetZone("UTC0");
	struct {
		const char *what;
		AutoPowerOnSchedule s;
	} cases[] = {
		{"count 101", Schedule(101, 1, {{0, 1, 1}})},
		{"count -1", Schedule(-1, 1, {})},
		{"hour 24", Schedule(2, 1, {{0, 1, 1}, {0, 24, 1}})},
		{"minute 60", Schedule(1, 1, {{60, 1, 1}})},
	};
	// The first open of the device fails: a refusal that opened it first would use that up.
	fakeboard::SetFaults("open /dev/quorbios 1 EACCES");
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Cleared before each call so an error left by an earlier case cannot satisfy the check.
		QLIBCErrorSet(0, "", 0);
		EXPECT_EQ(QUORExternalAutoPowerOnHwSet(&c.s), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}
	QLIBCErrorSet(0, "", 0);
	EXPECT_EQ(QUORExternalAutoPowerOnHwSet(nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_TRUE(fakeboard::BiosCalls().empty());

	// The last entry counted is checked, the one after it is not.
	AutoPowerOnSchedule edge = Schedule(100, 1, {});
	for (auto &e : edge.entries)
		e = {59, 23, 0x7F};
	// Count 100 with every entry valid passes the checks, so this call reaches the open and
	// consumes the fault. The failed open is not a driver call, and the second try succeeds.
	EXPECT_EQ(QUORExternalAutoPowerOnHwSet(&edge), -1) << "the faulted first open";
	EXPECT_TRUE(fakeboard::BiosCalls().empty());
	EXPECT_EQ(QUORExternalAutoPowerOnHwSet(&edge), 0);
}

// An EIO on the schedule call ends the operation with one journalled call and no control block. A
// failed open then leaves the journal empty.
TEST(BoardSchedule, FailedScheduleSendsNoControl)
{
	SetZone("UTC0");
	fakeboard::SetFaults("schedule /dev/quorbios 1 EIO");
	AutoPowerOnSchedule in = Schedule(1, 1, {{0, 8, 0x7F}});
	EXPECT_EQ(QUORExternalAutoPowerOnHwSet(&in), -1);
	auto calls = fakeboard::BiosCalls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].op, "schedule");
	EXPECT_EQ(calls[0].err, EIO);
	EXPECT_TRUE(fakeboard::Controls().empty());

	fakeboard::SetFaults("open /dev/quorbios 1 EACCES");
	fakeboard::ClearJournal();
	EXPECT_EQ(QUORExternalAutoPowerOnHwSet(&in), -1);
	EXPECT_TRUE(fakeboard::BiosCalls().empty());
}

// `len` is sent as given, even 300, but the text stops at its first zero byte and at 127 bytes.
TEST(BoardControl, BlockCarriesCodeLengthAndText)
{
	std::string longText(300, 'x');
	longText[200] = 'y';
	char shortText[3] = {'a', 'b', '\0'}; // a len past its zero must stop there
	struct {
		const char *what;
		int len;
		const char *text;
		std::string want;
	} cases[] = {
		{"empty", 0, nullptr, ControlBlock(0x4002, 0)},
		{"text", 5, "hello world", ControlBlock(0x4002, 5, "hello")},
		{"len past the zero", 10, shortText, ControlBlock(0x4002, 10, "ab")},
		{"127 kept", 127, longText.c_str(), ControlBlock(0x4002, 127, longText.substr(0, 127))},
		{"cut at 127", 300, longText.c_str(), ControlBlock(0x4002, 300, longText.substr(0, 127))},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fakeboard::ClearJournal();
		EXPECT_EQ(QUORExternalHwExternalControl(0x4002, c.len, c.text, 1), 0);
		auto sent = fakeboard::Controls();
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0], c.want);
	}
}

// The rejected and accepted types sit just outside and at the ends of 1–8 and 101–104. Each
// rejection is logged with its type.
TEST(BoardControl, TypeGatesTheCall)
{
	harness::LogCapture log("/dev/log");
	for (int type : {0, 9, 100, 105, -1}) {
		SCOPED_TRACE(type);
		EXPECT_EQ(QUORExternalHwExternalControl(0x5400, 0, nullptr, type), -1);
		EXPECT_TRUE(log.Has("CheckControlType failed, type=" + std::to_string(type)));
	}
	EXPECT_TRUE(fakeboard::BiosCalls().empty());
	for (int type : {1, 8, 101, 104}) {
		SCOPED_TRACE(type);
		EXPECT_EQ(QUORExternalHwExternalControl(0x5400, 0, nullptr, type), 0);
	}
	// The type is not sent: every block is the same.
	auto sent = fakeboard::Controls();
	ASSERT_EQ(sent.size(), 4u);
	for (const auto &b : sent)
		EXPECT_EQ(b, ControlBlock(0x5400, 0));
	EXPECT_FALSE(log.HasPrefix("CheckControlType, type="));

	// With the debug switch present, accepted calls log their type as well.
	harness::WriteText(SZF_HW_EXTERNAL_CTL_DEBUG, "");
	EXPECT_EQ(QUORExternalHwExternalControl(0x5400, 0, nullptr, 3), 0);
	EXPECT_TRUE(log.Has("CheckControlType, type=3"));
}

// Anyone may write in /tmp: only root's own switch there turns the line on.
TEST(BoardControl, DebugSwitchCountsOnlyWhenTrusted)
{
	constexpr const char *kSwitch = SZF_HW_EXTERNAL_CTL_DEBUG;
	const struct {
		const char *name;
		void (*plant)();
		bool logged;
	} cases[] = {
		{"root's own", [] { harness::WriteText(kSwitch, ""); }, true},
		{"absent", [] {}, false},
		{"another user's",
		 [] {
			 harness::WriteText(kSwitch, "");
			 (void)!chown(kSwitch, 1000, 1000);
		 },
		 false},
		{"writable by others", [] { harness::WriteText(kSwitch, "", 0666); }, false},
		// Root's group may write under umask 002; another group may not.
		{"writable by root's group", [] { harness::WriteText(kSwitch, "", 0664); }, true},
		{"writable by another group",
		 [] {
			 harness::WriteText(kSwitch, "", 0664);
			 (void)!chown(kSwitch, 0, 1000);
		 },
		 false},
		{"a second name",
		 [] {
			 harness::WriteText("/tmp/switch-elsewhere", "");
			 (void)!link("/tmp/switch-elsewhere", kSwitch);
		 },
		 false},
		{"a link",
		 [] {
			 harness::WriteText("/tmp/switch-elsewhere", "");
			 (void)!symlink("/tmp/switch-elsewhere", kSwitch);
		 },
		 false},
	};
	harness::LogCapture log("/dev/log");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Both names are removed so that one case's file or link cannot carry into the next.
		unlink(kSwitch);
		unlink("/tmp/switch-elsewhere");
		c.plant();
		// Only this call's lines count for the case.
		log.Clear();
		EXPECT_EQ(QUORExternalHwExternalControl(0x5400, 0, nullptr, 3), 0);
		EXPECT_EQ(log.Has("CheckControlType, type=3"), c.logged);
	}
}

// A positive length needs text, and a negative one is accepted with text but refused without it;
// none of these reach the driver. The first call then opens the device and fails with EIO. The
// second call's open, the second overall, fails with ENOENT, so only one driver call is
// journalled.
TEST(BoardControl, RefusalsAndDriverErrors)
{
	EXPECT_EQ(QUORExternalHwExternalControl(0x5400, 4, nullptr, 1), -1);
	EXPECT_EQ(QUORExternalHwExternalControl(0x5400, -1, "abc", 1), 0);
	EXPECT_EQ(QUORExternalHwExternalControl(0x5400, -1, nullptr, 1), -1);
	EXPECT_TRUE(fakeboard::BiosCalls().empty());

	fakeboard::SetFaults("control /dev/quorbios 1 EIO; open /dev/quorbios 2 ENOENT");
	EXPECT_EQ(QUORExternalHwExternalControl(0x5400, 0, nullptr, 1), -1);
	EXPECT_EQ(QUORExternalHwExternalControl(0x5400, 0, nullptr, 1), -1);
	auto calls = fakeboard::BiosCalls();
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].err, EIO);
}

// A board controller behind the second serial port: a pseudo-terminal's slave
// stands at /dev/ttyS1, the test reads the master.
class BoardUart : public testing::Test {
protected:
	void SetUp() override
	{
		// Turns on the second-port path the library reads from the config.
		harness::WriteText("/etc.defaults/quorinfo.conf", "supportuart2=\"yes\"\n");
		master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		ASSERT_GE(master_, 0) << strerror(errno);
		ASSERT_EQ(grantpt(master_), 0);
		ASSERT_EQ(unlockpt(master_), 0);
		std::string slave = ptsname(master_);
		// A bind mount of a file needs an existing file at the target.
		harness::WriteText(SZF_QUOR_UART2, "");
		ASSERT_EQ(mount(slave.c_str(), SZF_QUOR_UART2, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
		// Held open so that the master keeps what was written after the product closes.
		slave_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
		ASSERT_GE(slave_, 0);
	}
	void TearDown() override
	{
		if (slave_ >= 0)
			close(slave_);
		if (master_ >= 0)
			close(master_);
	}

	// n bytes from the master, or fewer when none come for a while.
	std::string ReadMaster(size_t n)
	{
		std::string got;
		while (got.size() < n) {
			struct pollfd p = {master_, POLLIN, 0};
			if (poll(&p, 1, 5000) <= 0)
				break;
			char buf[16];
			ssize_t r = read(master_, buf, std::min(sizeof(buf), n - got.size()));
			if (r <= 0)
				break;
			got.append(buf, r);
		}
		return got;
	}

	int master_ = -1;
	int slave_ = -1;
};

// Codes outside the table fall back by their high byte: 0x08 and 0x10 send "8", 0x09 and 0x11 send
// ";", and any other sends one zero byte. Nothing on this path touches the driver.
TEST_F(BoardUart, EveryCodeSendsItsCharacters)
{
	struct {
		int code;
		std::string sent;
	} cases[] = {
		{0x4002, "4"},   {0x4003, "5"},   {0x5100, "B"},   {0x5101, "@"},   {0x5102, "A"},
		{0x5200, "8"},   {0x5201, ":"},   {0x5202, ";"},   {0x5203, "7"},   {0x5204, "9"},
		{0x5205, "LA1"}, {0x5206, "LA2"}, {0x5207, "LA3"}, {0x5301, "3"},   {0x5302, "2"},
		{0x5400, "1"},   {0x5500, "q"},   {0x5600, "p"},   {0x5700, "s"},   {0x5701, "r"},
		{0x5800, "u"},   {0x5801, "t"},
		// Not in the table: by the high byte.
		{0x0800, "8"},   {0x08FF, "8"},   {0x1000, "8"},   {0x1042, "8"},   {0x0900, ";"},
		{0x0901, ";"},   {0x1100, ";"},   {0x5208, std::string(1, '\0')},
		{0x5303, std::string(1, '\0')},   {0x0000, std::string(1, '\0')},
		{0x1234, std::string(1, '\0')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.code);
		ASSERT_EQ(QUORExternalHwExternalControl(c.code, 0, nullptr, 1), 0);
		EXPECT_EQ(ReadMaster(c.sent.size()), c.sent);
	}
	EXPECT_TRUE(fakeboard::BiosCalls().empty());
}

TEST_F(BoardUart, PowerOnCodeWaitsFirst)
{
	struct {
		int code;
		long minMillis;
		const char *sent;
	} cases[] = {{0x5301, 1200, "3"}, {0x5302, 600, "2"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.sent);
		struct timespec t0, t1;
		clock_gettime(CLOCK_MONOTONIC, &t0);
		ASSERT_EQ(QUORExternalHwExternalControl(c.code, 0, nullptr, 2), 0);
		clock_gettime(CLOCK_MONOTONIC, &t1);
		// The nanosecond part may be negative; from 1.9 s to 3.1 s gives 2000 − 800 = 1200 ms.
		long ms = (t1.tv_sec - t0.tv_sec) * 1000 + (t1.tv_nsec - t0.tv_nsec) / 1000000;
		EXPECT_GE(ms, c.minMillis);
		EXPECT_EQ(ReadMaster(1), c.sent);
	}
}

// The line is first set to 38400 baud, 7 bits, even parity, two stop bits, canonical with echo.
// The checks therefore see only what the library itself set.
TEST_F(BoardUart, LineIsSetTo9600EightNoneOneRaw)
{
	struct termios tio;
	ASSERT_EQ(tcgetattr(slave_, &tio), 0);
	cfsetispeed(&tio, B38400);
	cfsetospeed(&tio, B38400);
	tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
	tio.c_lflag |= ICANON | ECHO | ISIG;
	ASSERT_EQ(tcsetattr(slave_, TCSANOW, &tio), 0);

	ASSERT_EQ(QUORExternalHwExternalControl(0x5400, 0, nullptr, 1), 0);
	EXPECT_EQ(ReadMaster(1), "1");
	ASSERT_EQ(tcgetattr(slave_, &tio), 0);
	EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
	EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
	EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
	EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
	EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

// A negative length returns 0 but sends nothing, and type 9 is refused before sending.
TEST_F(BoardUart, NegativeLengthSendsNothing)
{
	EXPECT_EQ(QUORExternalHwExternalControl(0x5400, -1, "x", 1), 0);
	EXPECT_EQ(QUORExternalHwExternalControl(0x5500, 0, nullptr, 9), -1);
	ASSERT_EQ(QUORExternalHwExternalControl(0x5600, 0, nullptr, 1), 0);
	// Only the last call's character is there.
	EXPECT_EQ(ReadMaster(1), "p");
}

// With the port enabled, each schedule block still goes to the driver while its enable or disable
// code goes out the port as "s" or "r". No control block reaches the driver.
TEST_F(BoardUart, ScheduleGoesToTheDriverTheCodeToThePort)
{
	SetZone("UTC0");
	AutoPowerOnSchedule on = Schedule(1, 1, {{5, 6, 0x7F}});
	ASSERT_EQ(QUORExternalAutoPowerOnHwSet(&on), 0);
	EXPECT_EQ(ReadMaster(1), "s");
	AutoPowerOnSchedule off = Schedule(0, 0, {});
	ASSERT_EQ(QUORExternalAutoPowerOnHwSet(&off), 0);
	EXPECT_EQ(ReadMaster(1), "r");
	EXPECT_EQ(fakeboard::Schedules().size(), 2u);
	EXPECT_TRUE(fakeboard::Controls().empty());
}

TEST_F(BoardUart, MissingPortIsLogged)
{
	harness::LogCapture log("/dev/log");
	// Without the bind mount and the file, opening the port fails with ENOENT.
	ASSERT_EQ(umount(SZF_QUOR_UART2), 0);
	ASSERT_EQ(unlink(SZF_QUOR_UART2), 0);
	EXPECT_EQ(QUORExternalHwExternalControl(0x5400, 0, nullptr, 1), -1);
	auto entry = log.Find("open uart2 error, error=(2)No such file or directory");
	ASSERT_TRUE(entry);
	// This line is the bare text: no source file and line before it.
	EXPECT_EQ(entry->message, "open uart2 error, error=(2)No such file or directory");
	// The low three bits of a syslog priority are its level.
	EXPECT_EQ(entry->priority & 7, LOG_ERR);
}

} // namespace
