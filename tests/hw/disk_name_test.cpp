// Disk and device names: letter index, partition numbers, base names, patterns.
#include <cstring>
#include <gtest/gtest.h>
#include <regex.h>
#include <string>
#include <syslog.h>

#include "log_capture.h"
#include "qlibc/error.h"
#include "quorhw/disk.h"

namespace {

// Resets the library error to none so a later QLIBCErrorGet reflects only the call under test.
void ClearError()
{
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
}

// The letters after "sd" count in base 26, with one letter counted from 0: sdaa is 26 and sdba is
// (1 + 1) × 26 = 52. Trailing digits are ignored. The largest six-letter name, sdzzzzzz, gives 26
// + 26² + … + 26⁶ − 1 = 321272405, and seven a's give the next value. Any name whose value would
// pass the int range returns -1.
TEST(DiskNameIndexGet, Letters)
{
	struct {
		const char *name;
		int index;
	} cases[] = {
		{"sda", 0},	  {"/dev/sdaa", 26}, {"sdba", 52},	   {"sd", -1},	       {"sdz", 25},
		{"sdaz", 51},	  {"/dev/sdb3", 1},  {"sdab12", 27},	   {"/dev/sd", -1},	   {"sdA", -1},
		{"sd1", -1},	  {"", -1},	     {"sdzzzzzz", 321272405}, {"sdzzzzzzz", -1}, {"sdaaaaaaa", 321272406}, {"sdaaaaaaaa", -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(QUORDiskNameIndexGet(c.name), c.index);
	}
	EXPECT_EQ(QUORDiskNameIndexGet(nullptr), -1);
}

// What is cut depends on the name's family: nvc1 and mmcblk0boot0 keep their digits, while md0 and
// nvme0n1 lose them. A "p" is dropped only when digits follow it.
TEST(DiskPartitionNumRemove, CutsTheNumber)
{
	struct {
		const char *name;
		const char *base;
	} cases[] = {
		{"mmcblk0p1", "mmcblk0"},     {"nvc1", "nvc1"},	       {"mmcblk0p", "mmcblk0p"},
		{"/dev/sda3", "/dev/sda"},    {"nvme0n1", "nvme"},      {"md0", "md"},
		{"sda12", "sda"},	      {"sda", "sda"},	       {"/dev/mmcblk0p12", "/dev/mmcblk0"},
		{"nvc1p2", "nvc1"},	      {"sysd1p2", "sysd1"},     {"mmcblk0px", "mmcblk0px"},
		{"/dev/mmcblk0boot0", "/dev/mmcblk0boot0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		char out[32];
		// Filling with 'X' makes an unterminated or unwritten buffer fail the comparison.
		memset(out, 'X', sizeof(out));
		ASSERT_EQ(QUORDiskPartitionNumRemove(c.name, out, sizeof(out)), 0);
		EXPECT_STREQ(out, c.base);
	}
}

TEST(DiskPartitionNumRemove, BufferMustHoldTheWholeName)
{
	harness::LogCapture log("/dev/log");
	char out[16];
	memset(out, 'X', sizeof(out));
	// Exactly strlen: no room for the terminator, nothing written.
	EXPECT_EQ(QUORDiskPartitionNumRemove("/dev/sda3", out, 9), -1);
	EXPECT_EQ(out[0], 'X');
	EXPECT_TRUE(log.Has("buffer size of szDiskPath should be longer than string length of szPartPath"));
	EXPECT_EQ(QUORDiskPartitionNumRemove("/dev/sda3", out, 10), 0);
	EXPECT_STREQ(out, "/dev/sda");
	EXPECT_EQ(QUORDiskPartitionNumRemove(nullptr, out, 10), -1);
	EXPECT_EQ(QUORDiskPartitionNumRemove("sda", nullptr, 10), -1);
	EXPECT_EQ(QUORDiskPartitionNumRemove("sda", out, 0), -1);
	EXPECT_EQ(QUORDiskPartitionNumRemove("sda", out, -5), -1);
	// Bad arguments are logged at debug level; the low three bits of the priority hold the syslog
	// level.
	auto entry = log.Find("Bad parameters");
	ASSERT_TRUE(entry);
	EXPECT_EQ(entry->priority & 7, LOG_DEBUG);
}

// The base name loses any "/dev/" prefix. A name with no partition, such as md0, mmcblk0 or sda0,
// returns 0 and keeps its whole name, and "/devsda1", lacking the slash, is not split at all. With
// len 3, "sda1" gives "sd" and 0, because the scan stops at the buffer's end before it reaches the
// digits.
TEST(DevPartitionGet, NumbersAndBaseNames)
{
	struct {
		const char *name;
		int len;
		int number;
		const char *base;
	} cases[] = {
		{"sda12", 32, 12, "sda"},
		{"sda", 32, 0, "sda"},
		{"/dev/nvme0n1p3", 32, 3, "nvme0n1"},
		{"md0", 32, 0, "md0"},
		{"mmcblk0", 32, 0, "mmcblk0"},
		{"mmcblk0p1", 32, 1, "mmcblk0"},
		{"isdb1", 32, 1, "isdb"},
		{"/dev/sdc2", 32, 2, "sdc"},
		{"sda0", 32, 0, "sda0"},
		{"sda10", 32, 10, "sda"},
		{"nvme0n1p", 32, 0, "nvme0n1"},
		{"/devsda1", 32, 0, "/devsda1"},
		// The base name fills at most len - 1 characters; the scan stops there.
		{"sda12", 4, 12, "sda"},
		{"sda1", 3, 0, "sd"},
		{"nvme0n1p3", 4, 0, "nvm"},
		{"sda12", 1, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name) + " len " + std::to_string(c.len));
		char out[40];
		memset(out, 'X', sizeof(out));
		EXPECT_EQ(QUORDevPartitionGet(c.name, out, c.len), c.number);
		EXPECT_STREQ(out, c.base);
		// Nothing past the buffer's length is touched.
		EXPECT_EQ(out[c.len], 'X');
	}
}

TEST(DevPartitionGet, UnreadableNames)
{
	harness::LogCapture log("/dev/log");
	char out[16];
	// An empty name, a bare "/dev/", a number too large for int and a negative number all fail to
	// read and are logged with the name.
	for (const char *name : {"", "/dev/", "sda99999999999", "nvme0n1p-3"}) {
		SCOPED_TRACE(name);
		EXPECT_EQ(QUORDevPartitionGet(name, out, sizeof(out)), -1);
		EXPECT_TRUE(log.Has(std::string("Failed to scanf partition number from ") + name));
	}
	// A partition number at the edge of int range still reads.
	EXPECT_EQ(QUORDevPartitionGet("sda2147483647", out, sizeof(out)), 2147483647);
}

// Each bad argument sets the bad-parameter error and logs the text of the failed condition.
TEST(DevPartitionGet, BadArguments)
{
	struct {
		const char *name;
		bool buffer;
		int len;
		const char *condition;
	} cases[] = {
		{nullptr, true, 8, "((void *)0) != szDevPartName"},
		{"sda1", false, 8, "((void *)0) != szDevName"},
		{"sda1", true, 0, "0 < cbDevName"},
		{"sda1", true, -1, "0 < cbDevName"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.condition);
		harness::LogCapture log("/dev/log");
		ClearError();
		char out[8];
		EXPECT_EQ(QUORDevPartitionGet(c.name, c.buffer ? out : nullptr, c.len), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		// The line's own newline is dropped by the log.
		EXPECT_TRUE(log.Has(std::string("Invaild Argument (") + c.condition + ")=[0]"));
	}
}

// Successful calls write the disk name without "/dev/" or a partition number, and md0 keeps its
// digit.
TEST(DevNameGet, BaseNameAndBufferLength)
{
	harness::LogCapture log("/dev/log");
	char out[16];
	// A path as long as the buffer is refused, one byte more is enough.
	EXPECT_EQ(QUORDevNameGet("sda1", out, 4), -1);
	EXPECT_TRUE(log.Has("cbDevName should be longer than string length of szPath"));
	EXPECT_EQ(QUORDevNameGet("sda1", out, 5), 0);
	EXPECT_STREQ(out, "sda");
	// The length counts the "/dev/" too.
	EXPECT_EQ(QUORDevNameGet("/dev/sda1", out, 9), -1);
	EXPECT_EQ(QUORDevNameGet("/dev/sda1", out, 10), 0);
	EXPECT_STREQ(out, "sda");
	EXPECT_EQ(QUORDevNameGet("/dev/mmcblk0p2", out, sizeof(out)), 0);
	EXPECT_STREQ(out, "mmcblk0");
	EXPECT_EQ(QUORDevNameGet("/dev/md0", out, sizeof(out)), 0);
	EXPECT_STREQ(out, "md0");

	log.Clear();
	EXPECT_EQ(QUORDevNameGet(nullptr, out, 16), -1);
	EXPECT_EQ(QUORDevNameGet("sda", nullptr, 16), -1);
	EXPECT_EQ(QUORDevNameGet("sda", out, 0), -1);
	EXPECT_TRUE(log.Has("Incorrect parameter"));

	log.Clear();
	// Nothing is left after the "/dev/" prefix, so the partition cut fails.
	EXPECT_EQ(QUORDevNameGet("/dev/", out, sizeof(out)), -1);
	EXPECT_TRUE(log.Has("Failed to remove the partion number of /dev/"));
}

// cflags go to the pattern compile and eflags to the match, so REG_NOTEOL makes "$" fail. whole =
// 1 requires the match to span the entire text, so "VN008" inside a longer model gives 0. A
// pattern that does not compile, a null text and a null pattern all give 0.
TEST(DiskRegexMatch, Patterns)
{
	struct {
		const char *text;
		const char *pattern;
		int cflags;
		int eflags;
		int whole;
		int result;
	} cases[] = {
		{"ST4000VN008-2DR1", "^ST[0-9]+VN", REG_EXTENDED, REG_NOTEOL, 0, 1},
		{"ST4000VN008-2DR1", "VN008", REG_EXTENDED, 0, 0, 1},
		{"ST4000VN008-2DR1", "VN008", REG_EXTENDED, 0, 1, 0},
		{"ST4000VN008-2DR1", "ST[0-9]+VN[0-9]+-[0-9A-Z]+", REG_EXTENDED, 0, 1, 1},
		{"ST4000VN008-2DR1", "ST[0-9]+VN[0-9]+", REG_EXTENDED, 0, 1, 0},
		{"ST4000VN008", "st4000", REG_EXTENDED, 0, 0, 0},
		{"ST4000VN008", "st4000", REG_EXTENDED | REG_ICASE, 0, 0, 1},
		{"WD40EFRX", "EFRX$", REG_EXTENDED, 0, 0, 1},
		{"WD40EFRX", "EFRX$", REG_EXTENDED, REG_NOTEOL, 0, 0},
		{"WD40EFRX", "(", REG_EXTENDED, 0, 0, 0},
		{"WD40EFRX", "WD40EFRX", REG_EXTENDED | REG_NOSUB, 0, 1, 1},
		{"", "^$", REG_EXTENDED, 0, 1, 1},
		{nullptr, "x", REG_EXTENDED, 0, 0, 0},
		{"x", nullptr, REG_EXTENDED, 0, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " ~ " + (c.pattern ? c.pattern : "(null)"));
		EXPECT_EQ(QUORDiskRegexMatch(c.text, c.pattern, c.cflags, c.eflags, c.whole), c.result);
	}
}

TEST(HostIsBigEndian, LittleEndian)
{
	// The expectation holds only on a little-endian test host.
	EXPECT_EQ(QUORHostIsBigEndian(), 0);
}

} // namespace
