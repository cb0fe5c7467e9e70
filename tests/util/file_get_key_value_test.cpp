/*
 * Exercises the single-key readers against small settings files. Each check writes a text to a
 * fixed path with harness::WriteText, clears the recorded error with QLIBCErrorSet, calls the
 * reader, then compares the return, the caller's buffer and the code QLIBCErrorGet reports. On
 * success QLIBCFileGetKeyValue returns the value's length plus its NUL; an absent key gives 0 and
 * an error gives -1. QLIBCFileLineKeyMatch, QLIBCFileCheckKeyValue and QLIBCConfKeyIsYes are
 * checked the same way. The recorded error is shared state, so each checked call is preceded by a
 * reset.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include <syslog.h>

namespace {

constexpr const char *kConf = "/tmp/kv.conf";
// Marker for ReadCase::len. Such a row calls with a NULL buffer and length 0, and the return is
// the size a buffer would need, e.g. 6 for "hello".
constexpr int kSizeQuery = -1000; // buf NULL, len 0

// One reader call. result counts the value plus its NUL ("x y" gives 4, an empty value 1); 0 means
// absent and -1 an error. In the table, flags 1 selects the last match instead of the first.
struct ReadCase {
	const char *name;
	const char *text;
	const char *key;
	int len;
	int flags;
	int result;
	const char *value; // what buf holds afterwards ("" prefilled sentinel: untouched)
	int error;         // recorded code when result <= 0
};

// Copied into the buffer before every call; finding it afterwards shows the reader wrote nothing
// on failure.
const char kUntouched[] = "@@@@";

TEST(FileGetKeyValue, Cases)
{
	const ReadCase cases[] = {
		{"quoted value with blanks", "  k  =  \"x y\" \n", "k", 64, 0, 4, "x y", 0},
		{"further = belongs to value", "a=b=c\n", "a", 64, 0, 4, "b=c", 0},
		{"comment only in column 1", "  #a=1\n#a=2\n;a=3\n", "#a", 64, 0, 2, "1", 0},
		{"hash line is a comment", "#a=2\n", "#a", 64, 0, 0, kUntouched, QLIBC_ERR_KEY_NOT_FOUND},
		{"keys are case-sensitive", "Key=1\n", "key", 64, 0, 0, kUntouched, QLIBC_ERR_KEY_NOT_FOUND},
		{"first match decides", "a=1\na=22\n", "a", 64, 0, 2, "1", 0},
		{"last match", "a=1\na=22\n", "a", 64, 1, 3, "22", 0},
		{"last match skips empty", "a=x\na=\na=yz\n", "a", 64, 1, 3, "yz", 0},
		{"last match keeps earlier", "a=x\na=\n", "a", 64, 1, 2, "x", 0},
		{"empty value ends first-match search", "a=\na=1\n", "a", 64, 0, 0, kUntouched, QLIBC_ERR_KEY_NOT_FOUND},
		{"bare key without =", "a\n", "a", 64, 0, 0, kUntouched, QLIBC_ERR_KEY_NOT_FOUND},
		{"blank value is present", "a=   \n", "a", 64, 0, 1, "", 0},
		{"two quotes are present and empty", "a=\"\"\n", "a", 64, 0, 1, "", 0},
		{"CRLF line", "a=v\r\n", "a", 64, 0, 2, "v", 0},
		{"last line without newline", "b=1\na=end", "a", 64, 0, 4, "end", 0},
		{"line starting with =", "=a=v\n", "a", 64, 0, 2, "v", 0},
		{"buffer exactly full", "a=hello\n", "a", 6, 0, 6, "hello", 0},
		{"buffer one short", "a=hello\n", "a", 5, 0, -1, kUntouched, QLIBC_ERR_BUF_TOO_SMALL},
		{"size query", "a=hello\n", "a", kSizeQuery, 0, 6, nullptr, 0},
		{"absent key", "b=1\n", "a", 64, 0, 0, kUntouched, QLIBC_ERR_KEY_NOT_FOUND},
		{"empty file", "", "a", 64, 0, 0, kUntouched, QLIBC_ERR_KEY_NOT_FOUND},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText(kConf, c.text);
		// Clears any code left by the previous case, so the check below sees only this call's
		// code.
		QLIBCErrorSet(0, nullptr, 0);
		char buf[64];
		strcpy(buf, kUntouched);
		int ret = c.len == kSizeQuery ? QLIBCFileGetKeyValue(kConf, c.key, nullptr, 0, c.flags)
					      : QLIBCFileGetKeyValue(kConf, c.key, buf, c.len, c.flags);
		EXPECT_EQ(ret, c.result);
		// Size-query rows have no value to check, since no buffer was passed.
		if (c.value) {
			EXPECT_STREQ(buf, c.value);
		}
		if (c.result <= 0) {
			EXPECT_EQ(QLIBCErrorGet(), c.error);
		}
	}
}

// A 5000-byte line comes before a 10000-byte value. The buffer is exactly the value plus its NUL,
// and the return of 10001 shows neither line was cut short.
TEST(FileGetKeyValue, LongLinesAreReadWhole)
{
	std::string value(10000, 'v');
	harness::WriteText(kConf, "x=" + std::string(5000, 'x') + "\nlong=" + value + "\n");
	std::string buf(value.size() + 1, '\0');
	EXPECT_EQ(QLIBCFileGetKeyValue(kConf, "long", buf.data(), static_cast<int>(buf.size()), 0),
		  static_cast<int>(value.size() + 1));
	EXPECT_EQ(buf.c_str(), value);
}

// The first a fits the 5-byte buffer; the second needs 8 bytes and fails. The buffer still holds
// the earlier ok, not a cut piece of toolong.
TEST(FileGetKeyValue, LastMatchNeverLeavesPartialValue)
{
	harness::WriteText(kConf, "a=ok\na=toolong\n");
	char buf[8] = "";
	EXPECT_EQ(QLIBCFileGetKeyValue(kConf, "a", buf, 5, QLIBC_KV_LAST_MATCH), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BUF_TOO_SMALL);
	EXPECT_STREQ(buf, "ok");
}

// Each row breaks one argument: NULL path, NULL key, negative flags, or a NULL buffer with a
// nonzero length.
TEST(FileGetKeyValue, Refusals)
{
	harness::WriteText(kConf, "a=hello\n");
	char buf[8];
	struct {
		const char *path, *key;
		char *buf;
		int len, flags;
	} bad[] = {
		{nullptr, "a", buf, 8, 0},
		{kConf, nullptr, buf, 8, 0},
		{kConf, "a", buf, 8, -1},
		{kConf, "a", nullptr, 5, 0},
	};
	for (const auto &b : bad) {
		QLIBCErrorSet(0, nullptr, 0);
		EXPECT_EQ(QLIBCFileGetKeyValue(b.path, b.key, b.buf, b.len, b.flags), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}
	// A missing file is an error, -1 with QLIBC_ERR_OPEN, not the 0 of an absent key.
	EXPECT_EQ(QLIBCFileGetKeyValue("/tmp/missing.conf", "a", buf, 8, 0), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
}

// QLIBCFileLineKeyMatch edits the line in place, leaving only the trimmed key before the first =.
// A line opening with ; is a comment and never matches, while a bare key with no = still does.
TEST(FileLineKeyMatch, CutsTheLineAtItsFirstEquals)
{
	char line[] = " key = value=x\n";
	EXPECT_EQ(QLIBCFileLineKeyMatch(line, "key"), 1);
	EXPECT_STREQ(line, "key");
	char comment[] = ";key=1";
	EXPECT_EQ(QLIBCFileLineKeyMatch(comment, ";key"), 0);
	char bare[] = "  key  \n";
	EXPECT_EQ(QLIBCFileLineKeyMatch(bare, "key"), 1);
	EXPECT_EQ(QLIBCFileLineKeyMatch(nullptr, "key"), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(FileCheckKeyValue, ComparesIgnoringCase)
{
	// Captures syslog traffic so the debug entry for the failed read can be found below.
	harness::LogCapture log("/dev/log");
	const std::string fits(511, 'y'); // with its NUL exactly the 512-byte buffer
	const std::string edge(512, 'y');
	harness::WriteText(kConf, "a=Yes\nb=no\nbig=" + std::string(600, 'y') + "\nedge=" + edge +
					  "\nfits=" + fits + "\ndup=yes\ndup=no\n");
	// Values are compared ignoring case, so a=Yes matches yes. def comes back only for an absent
	// key; a missing file, an unreadable value or a NULL key give 0 instead.
	struct {
		const char *path, *key, *expected;
		int def, result;
	} cases[] = {
		{kConf, "a", "yes", 7, 1},
		{kConf, "b", "yes", 7, 0},
		{kConf, "c", "yes", 7, 7},                 // absent: the default
		{kConf, "big", "yes", 7, 0},               // 512 bytes or more cannot be read
		{kConf, "edge", edge.c_str(), 7, 0},
		{kConf, "fits", fits.c_str(), 7, 1},
		{kConf, "dup", "yes", 7, 1},               // the first line of a key decides
		{"/tmp/missing.conf", "a", "yes", 7, 0},   // error, not default
		{kConf, nullptr, "yes", 7, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key ? c.key : "(null)");
		EXPECT_EQ(QLIBCFileCheckKeyValue(c.path, c.key, c.expected, c.def), c.result);
	}
	// The missing-file row must have left an entry naming key a. priority & 7 keeps syslog's
	// severity bits and drops the facility.
	auto e =
		log.Find("QLIBCFileGetKeyValue(a) failed [0x0900 file_get_key_value.cpp:", false);
	ASSERT_TRUE(e.has_value());
	EXPECT_EQ(e->priority & 7, LOG_DEBUG);
}

// The quotes around YES are stripped and the key counts as yes. yesss already overflows the
// reader's buffer and is reported as QLIBC_ERR_BUF_TOO_SMALL, so that buffer holds fewer than six
// bytes.
TEST(ConfKeyIsYes, ReadsTheDefaultSettingsFile)
{
	harness::WriteText("/etc.defaults/quorinfo.conf",
			   "support_emmc_boot=\"YES\"\nno_key=no\nlong=yesss\nempty=\n");
	harness::WriteText("/etc/quorinfo.conf", "no_key=yes\n"); // the live file is not read
	EXPECT_EQ(QLIBCConfKeyIsYes("support_emmc_boot"), 1);
	EXPECT_EQ(QLIBCConfKeyIsYes("no_key"), 0);
	EXPECT_EQ(QLIBCConfKeyIsYes("long"), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BUF_TOO_SMALL);
	EXPECT_EQ(QLIBCConfKeyIsYes("empty"), 0);
	EXPECT_EQ(QLIBCConfKeyIsYes("missing"), 0);
	EXPECT_EQ(QLIBCConfKeyIsYes(nullptr), 0);
}

// With no defaults file the key reads as no, and the open failure is what QLIBCErrorGet reports.
TEST(ConfKeyIsYes, MissingSettingsFileIsNo)
{
	EXPECT_EQ(QLIBCConfKeyIsYes("support_emmc_boot"), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
}

} // namespace
