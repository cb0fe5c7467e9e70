/*
 * Tests the Unicode helpers: a case-insensitive UTF-8 comparison, UTF-8 and UTF-16 upper-casing
 * with full case mapping, and a shared collator. Each call's result is checked together with the
 * error it records, which is cleared before the call. The upper-casing tests also cover size
 * queries, too-short buffers and refused arguments.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "qlibc/error.h"
#include "qlibc/unicode.h"

namespace {

void ClearError() { QLIBCErrorSet(0, nullptr, 0); }

TEST(Unicode, CaseCmp)
{
	// Results are -1, 0 or 1 for order, and -2 for a refused or failing comparison, with the
	// reason recorded as the error.
	struct {
		const char *a, *b;
		int result;
		int error;
	} cases[] = {
		{"straße", "STRASSE", 0, 0},   // full upper-casing: ß is SS
		{"a", "B", -1, 0},             // not byte order, where B sorts first
		{"B", "a", 1, 0},
		{"Hello", "hELLO", 0, 0},
		{"", "", 0, 0},
		{"", "a", -1, 0},
		{"résumé", "RESUME", 1, 0},     // accents still count
		{"ǆ", "Ǆ", 0, 0},             // title-case digraph family
		{"\xff", "a", -2, QLIBC_ERR_UNICODE},
		{"a", "abc\xc3", -2, QLIBC_ERR_UNICODE}, // truncated sequence
		{"\xed\xa0\x80", "a", -2, QLIBC_ERR_UNICODE}, // encoded surrogate
		{nullptr, "a", -2, QLIBC_ERR_BAD_PARAMETERS},
		{"a", nullptr, -2, QLIBC_ERR_BAD_PARAMETERS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
		ClearError();
		EXPECT_EQ(QLIBCUnicodeUtf8StrCaseCmp(c.a, c.b), c.result);
		EXPECT_EQ(QLIBCErrorGet(), c.error);
	}
}

TEST(Unicode, Utf8Upper)
{
	struct {
		const char *src;
		const char *upper;
	} cases[] = {
		{"abc", "ABC"},
		{"é", "É"},
		{"straße", "STRASSE"},
		{"\xce\x90", "\xce\x99\xcc\x88\xcc\x81"}, // ΐ: 2 bytes become 6
		{"ŉ", "ʼN"},                              // 2 bytes become 3
		{"ﬃ", "FFI"},
		{"", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.src);
		const int want = static_cast<int>(strlen(c.upper));
		char buf[32];
		memset(buf, 'X', sizeof(buf));
		// The return is the byte length of the upper-cased text without its NUL: "straße" gives 7,
		// for "STRASSE".
		EXPECT_EQ(QLIBCUnicodeUtf8StrUpper(c.src, buf, sizeof(buf)), want);
		EXPECT_STREQ(buf, c.upper);
		// Size query, and a buffer one byte short: emptied, length still returned.
		EXPECT_EQ(QLIBCUnicodeUtf8StrUpper(c.src, nullptr, 0), want);
		if (want > 0) {
			memset(buf, 'X', sizeof(buf));
			// A buffer of exactly want bytes has no room for the NUL, so it is emptied but want is
			// still returned, and nothing past it is written.
			EXPECT_EQ(QLIBCUnicodeUtf8StrUpper(c.src, buf, want), want);
			EXPECT_EQ(buf[0], '\0');
			EXPECT_EQ(buf[want], 'X');
			EXPECT_EQ(QLIBCUnicodeUtf8StrUpper(c.src, buf, want + 1), want);
			EXPECT_STREQ(buf, c.upper);
		}
	}
}

TEST(Unicode, Utf8UpperRefusals)
{
	char buf[8];
	struct {
		const char *src;
		char *dst;
		int len;
		int error;
	} cases[] = {
		{nullptr, buf, 8, QLIBC_ERR_BAD_PARAMETERS},
		{"a", buf, -1, QLIBC_ERR_BAD_PARAMETERS},
		{"a", nullptr, 1, QLIBC_ERR_BAD_PARAMETERS},
		{"ab\xff", buf, 8, QLIBC_ERR_UNICODE},
	};
	for (const auto &c : cases) {
		ClearError();
		EXPECT_EQ(QLIBCUnicodeUtf8StrUpper(c.src, c.dst, c.len), -1);
		EXPECT_EQ(QLIBCErrorGet(), c.error);
	}
}

TEST(Unicode, Utf16UpperGrowsItsBuffer)
{
	struct {
		const char16_t *src;
		int capacity;
		const char16_t *upper;
	} cases[] = {
		{u"ab", 8, u"AB"},
		{u"ab", 2, u"AB"},      // fits, but not with its NUL
		{u"ß", 2, u"SS"},       // one unit becomes two
		{u"\u0390", 1, u"\u0399\u0308\u0301"},
	};
	for (const auto &c : cases) {
		// The buffer comes from malloc and is released with free, since the call may replace it
		// through the pointer when the result and its NUL need more units than capacity; "ß" at
		// capacity 2 gives "SS", which needs 3.
		auto *buf = static_cast<UChar *>(malloc(sizeof(UChar) * static_cast<size_t>(c.capacity)));
		const int want = static_cast<int>(std::char_traits<char16_t>::length(c.upper));
		EXPECT_EQ(QLIBCUnicodeUtf16StrUpper(c.src, &buf, c.capacity), want);
		EXPECT_EQ(std::u16string(buf), std::u16string(c.upper));
		free(buf);
	}
	UChar *buf = static_cast<UChar *>(malloc(sizeof(UChar) * 4));
	ClearError();
	// A zero capacity is refused with bad parameters, and a null source or a null buffer address
	// gives -1 as well.
	EXPECT_EQ(QLIBCUnicodeUtf16StrUpper(u"a", &buf, 0), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(QLIBCUnicodeUtf16StrUpper(nullptr, &buf, 4), -1);
	EXPECT_EQ(QLIBCUnicodeUtf16StrUpper(u"a", nullptr, 4), -1);
	free(buf);
}

TEST(Unicode, CollatorIsOpenedOnce)
{
	// The collator is opened once and kept: later calls, including one after a comparison, return
	// the same pointer.
	UCollator *coll = QLIBCUnicodeOpenCollator();
	ASSERT_NE(coll, nullptr);
	EXPECT_EQ(QLIBCUnicodeOpenCollator(), coll);
	EXPECT_EQ(QLIBCUnicodeUtf8StrCaseCmp("x", "X"), 0);
	EXPECT_EQ(QLIBCUnicodeOpenCollator(), coll);
}

} // namespace
