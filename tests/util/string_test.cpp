/*
 * Exercises the qlibc string helpers with table-driven gtest cases: trimming blanks and one
 * enclosing quote pair, trimming a chosen charset, lowercasing, replacing the first match of a
 * substring, and splitting into non-empty tokens. Most helpers are run both in place (null
 * destination) and into a separate buffer. Failures are checked as a -1 or null return together
 * with the code read back from QLIBCErrorGet, which is cleared with QLIBCErrorSet(0, nullptr, 0)
 * where a stale code could hide a missing one.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "qlibc/error.h"
#include "qlibc/str.h"

namespace {

// Pairs an input with its expected trimmed text; the expected return is strlen(out), so "  abc \n"
// must yield 3.
struct TrimCase {
	const char *in;
	const char *out;
};

TEST(StrTrimSpace, Cases)
{
	const TrimCase cases[] = {
		{"  \t\r\n", ""},
		{"", ""},
		{"  abc \n", "abc"},
		{" \" x y \" ", " x y "},  // blanks inside the quotes stay
		{"\"", "\""},              // a lone quote is not a pair
		{"\"\"", ""},
		{"\"\"a\"\"", "\"a\""},    // only one pair is removed
		{"\"a", "\"a"},
		{"\v a \f", "\v a \f"},    // vertical tab and form feed are not blanks here
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.in);
		std::string buf = c.in;
		// With a null destination the text is trimmed inside buf and the new length is returned.
		EXPECT_EQ(QLIBCStrTrimSpace(buf.data(), nullptr), static_cast<int>(strlen(c.out)));
		EXPECT_STREQ(buf.c_str(), c.out);
		char dst[64];
		// Filling dst with 'Z' makes EXPECT_STREQ pass only if the function wrote its own
		// terminator.
		memset(dst, 'Z', sizeof(dst));
		std::string src = c.in;
		EXPECT_EQ(QLIBCStrTrimSpace(src.data(), dst), static_cast<int>(strlen(c.out)));
		EXPECT_STREQ(dst, c.out);
		EXPECT_EQ(src, c.in); // copying leaves the source alone
	}
}

TEST(StrTrimSpace, RefusesNullAndOverlappingDestination)
{
	EXPECT_EQ(QLIBCStrTrimSpace(nullptr, nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	char text[] = "  abc  ";
	// Clears the error so the check after the next call sees a code set by that call and not the
	// earlier one.
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCStrTrimSpace(text, text + 1), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	QLIBCErrorSet(0, nullptr, 0);
	// Even a destination at the source's terminator counts as overlapping; the refused calls leave
	// text unchanged.
	EXPECT_EQ(QLIBCStrTrimSpace(text, text + strlen(text)), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_STREQ(text, "  abc  ");
	// A destination equal to the source is accepted and acts like in-place trimming.
	EXPECT_EQ(QLIBCStrTrimSpace(text, text), 3);
	EXPECT_STREQ(text, "abc");
}

TEST(StrTrim, Charsets)
{
	struct Case {
		const char *in;
		const char *charset;
		const char *out;
	} cases[] = {
		{"xxaxx", "x", "a"},
		{" \t\"a\" \n", nullptr, "\"a\""}, // no quote removal
		{"xxxx", "x", ""},
		{"abc", "", "abc"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.in);
		std::string buf = c.in;
		// A null charset trims blanks but keeps quotes; an empty charset removes nothing.
		EXPECT_EQ(QLIBCStrTrim(buf.data(), nullptr, c.charset), static_cast<int>(strlen(c.out)));
		EXPECT_STREQ(buf.c_str(), c.out);
	}
	EXPECT_EQ(QLIBCStrTrim(nullptr, nullptr, nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(StrCaseLower, InPlaceAndIntoBuffer)
{
	char text[] = "AbC-Z9";
	// With a null destination the lowered text replaces the input and the input pointer is
	// returned.
	EXPECT_EQ(QLIBCStrCaseLower(text, 0, nullptr, 0), text);
	EXPECT_STREQ(text, "abc-z9");

	char src[] = "HELLO";
	char dst[6];
	EXPECT_EQ(QLIBCStrCaseLower(src, 0, dst, sizeof(dst)), dst);
	EXPECT_STREQ(dst, "hello");
	EXPECT_STREQ(src, "HELLO");

	char small[5] = "keep";
	// "hello" needs 6 bytes with its terminator, one more than small holds, so nothing is written.
	EXPECT_EQ(QLIBCStrCaseLower(src, 0, small, sizeof(small)), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BUF_TOO_SMALL);
	EXPECT_STREQ(small, "keep");

	EXPECT_EQ(QLIBCStrCaseLower(nullptr, 0, nullptr, 0), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(StrReplace, IntoBuffer)
{
	struct Case {
		const char *src, *find, *replace;
		// Destination size in bytes including the terminator: "axyzc" needs 6.
		int dstlen;
		int result;
		const char *out; // nullptr: dst untouched
	} cases[] = {
		{"one two two", "two", "three", 64, 1, "one three two"}, // first occurrence only
		{"abc", "b", "", 64, 1, "ac"},
		{"abc", "x", "y", 64, 0, nullptr},
		{"abc", "b", "xyz", 6, 1, "axyzc"},                  // exactly the needed size
		{"abc", "b", "xyz", 5, -1, nullptr},                 // one byte short
		{"abc", "q", "xyz", 5, -1, nullptr},                 // short even when find is absent
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.src) + "/" + c.find + "/" + c.replace + "/" + std::to_string(c.dstlen));
		// Seeding dst lets the null-out cases prove that a miss or a failure writes nothing.
		char dst[64] = "untouched";
		EXPECT_EQ(QLIBCStrReplace(c.src, c.find, c.replace, dst, c.dstlen), c.result);
		EXPECT_STREQ(dst, c.out ? c.out : "untouched");
		if (c.result < 0) {
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BUF_TOO_SMALL);
		}
	}
}

TEST(StrReplace, InPlace)
{
	char grow[16] = "a-b-c";
	// With a null destination the replacement happens inside the source, and the last argument
	// bounds the room there.
	EXPECT_EQ(QLIBCStrReplace(grow, "-", "<=>", nullptr, sizeof(grow)), 1);
	EXPECT_STREQ(grow, "a<=>b-c");

	char shrink[16] = "a<=>b";
	EXPECT_EQ(QLIBCStrReplace(shrink, "<=>", "", nullptr, sizeof(shrink)), 1);
	EXPECT_STREQ(shrink, "ab");

	char tight[6] = "abcde";
	// "abXYde" plus terminator needs 7 bytes in a 6-byte array, so the call fails and tight keeps
	// its text.
	EXPECT_EQ(QLIBCStrReplace(tight, "c", "XY", nullptr, sizeof(tight)), -1);
	EXPECT_STREQ(tight, "abcde");

	EXPECT_EQ(QLIBCStrReplace(nullptr, "a", "b", nullptr, 10), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(StrSepNonEmpty, SkipsEmptyTokens)
{
	char text[] = ",,a,,b c,";
	char *cursor = text;
	std::vector<std::string> tokens;
	// Each call moves cursor past the returned token; runs of ',' and ' ' produce no empty tokens.
	while (char *t = QLIBCStrSepNonEmpty(&cursor, ", "))
		tokens.emplace_back(t);
	EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b", "c"}));
	// Once the input is used up the cursor becomes null, and later calls on it return null.
	EXPECT_EQ(cursor, nullptr);
	EXPECT_EQ(QLIBCStrSepNonEmpty(&cursor, ","), nullptr);
	EXPECT_EQ(QLIBCStrSepNonEmpty(nullptr, ","), nullptr);
	char other[] = "x";
	cursor = other;
	EXPECT_EQ(QLIBCStrSepNonEmpty(&cursor, nullptr), nullptr);
}

} // namespace
