/*
 * Tests the section-aware readers, the header-line helpers and the whole-file pair readers, which
 * fill qlibc's SzHash and SzList containers. ToMap and ToVector copy the results into std::map and
 * std::vector so they can be compared with expected values. The Sections fixture gives each test
 * an empty table and list plus a cleared error code, and frees both afterwards. Most tests write
 * either the shared kSectioned text or a text of their own to one path, then check return counts,
 * the collected contents and the recorded error.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"

namespace {

constexpr const char *kConf = "/tmp/sections.conf";

using Pairs = std::map<std::string, std::string>;

// Walks every bucket slot and keeps the occupied ones, since a NULL slot key means empty. The map
// makes the comparison independent of the hash's slot order.
Pairs ToMap(SzHash *table)
{
	Pairs out;
	for (int i = 0; i < table->buckets; ++i) {
		if (const char *key = QLIBCSzHashSlotKey(table, i))
			out[key] = QLIBCSzHashSlotValue(table, i);
	}
	return out;
}

// Keeps list order, so tests also check the order in which names were collected.
std::vector<std::string> ToVector(SzList *list)
{
	std::vector<std::string> out;
	for (int i = 0; i < list->count; ++i)
		out.push_back(QLIBCSzListGet(list, i));
	return out;
}

class Sections : public ::testing::Test {
protected:
	void SetUp() override { QLIBCErrorSet(0, nullptr, 0); }
	void TearDown() override
	{
		QLIBCSzHashFree(hash_);
		QLIBCSzListFree(list_);
	}
	// Both start with size 0 and are passed by address, so a callee can store a different pointer
	// back. TearDown frees whatever they point to by then.
	SzHash *hash_ = QLIBCSzHashAlloc(0);
	SzList *list_ = QLIBCSzListAlloc(0);
};

// top=0 sits before any header, so it belongs to no section. [s] appears twice, [empty] has no
// lines, and neither "[u] trailing" nor "[not a header" is a valid header.
constexpr const char *kSectioned = "top=0\n"
				   "[s]\n"
				   "k=v\n"
				   "#c=1\n"
				   "no pair here\n"
				   "k2 = \"x y\" \n"
				   "[t]  \t\n"
				   "k=w\n"
				   "[u] trailing\n"
				   "k=u\n"
				   "[empty]\n"
				   "[s]\n"
				   "k=second\n"
				   "[cut]\n"
				   "a=1\n"
				   "[not a header\n"
				   "b=2\n";

TEST_F(Sections, GetSection)
{
	harness::WriteText(kConf, kSectioned);
	struct Case {
		const char *section;
		Pairs pairs;
	} cases[] = {
		// Comment lines count inside a section; only the first [s] is read.
		{"s", {{"k", "v"}, {"#c", "1"}, {"k2", "x y"}}},
		{"t", {{"k", "w"}}},
		// "[u] trailing" is no header of u; t runs on to it.
		{"u", {}},
		{"empty", {}},
		// Any line starting with "[" ends a section.
		{"cut", {{"a", "1"}}},
		{"absent", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.section);
		SzHash *table = QLIBCSzHashAlloc(0);
		// The return is the table's entry count after reading; each table here starts empty, so it
		// is just the section's pairs.
		EXPECT_EQ(QLIBCFileGetSection(kConf, c.section, &table), static_cast<int>(c.pairs.size()));
		EXPECT_EQ(ToMap(table), c.pairs);
		QLIBCSzHashFree(table);
	}
	// Entries already in the table count too.
	QLIBCSzHashSetValue(&hash_, "before", "1");
	// The existing before entry plus t's single k gives 2.
	EXPECT_EQ(QLIBCFileGetSection(kConf, "t", &hash_), 2);
	EXPECT_EQ(QLIBCFileGetSection("/tmp/missing", "t", &hash_), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
	EXPECT_EQ(QLIBCFileGetSection(kConf, nullptr, &hash_), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

// GetSectionValue returns 0 on success, not a length, and copies at most len-1 bytes. So k2's "x
// y" with len 3 becomes "x ", and with len 1 becomes the empty string. A missing file reports
// QLIBC_ERR_SECTION_NOT_FOUND, like a missing section. top lies outside every section, so asking
// for it in s gives QLIBC_ERR_KEY_NOT_FOUND.
TEST_F(Sections, GetSectionValue)
{
	harness::WriteText(kConf, kSectioned);
	struct Case {
		const char *name;
		const char *path, *section, *key;
		int len;
		int result;
		const char *value;
		int error;
	} cases[] = {
		{"found", kConf, "s", "k", 64, 0, "v", 0},
		{"other section", kConf, "t", "k", 64, 0, "w", 0},
		{"quoted value", kConf, "s", "k2", 64, 0, "x y", 0},
		{"truncated to len-1", kConf, "s", "k2", 3, 0, "x ", 0},
		{"length 1", kConf, "s", "k2", 1, 0, "", 0},
		{"missing section", kConf, "nope", "k", 64, -1, "@", QLIBC_ERR_SECTION_NOT_FOUND},
		{"empty section", kConf, "empty", "k", 64, -1, "@", QLIBC_ERR_SECTION_NOT_FOUND},
		{"missing file", "/tmp/missing", "s", "k", 64, -1, "@", QLIBC_ERR_SECTION_NOT_FOUND},
		{"missing key", kConf, "s", "top", 64, -1, "@", QLIBC_ERR_KEY_NOT_FOUND},
		{"len 0", kConf, "s", "k", 0, -1, "@", QLIBC_ERR_BAD_PARAMETERS},
		{"NULL key", kConf, "s", nullptr, 64, -1, "@", QLIBC_ERR_BAD_PARAMETERS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		QLIBCErrorSet(0, nullptr, 0);
		// Prefilled so a failing call can be seen to leave the buffer untouched.
		char buf[64] = "@";
		EXPECT_EQ(QLIBCFileGetSectionValue(c.path, c.section, c.key, buf, c.len), c.result);
		EXPECT_STREQ(buf, c.value);
		// A success may leave the code of a skipped line behind.
		if (c.result < 0) {
			EXPECT_EQ(QLIBCErrorGet(), c.error);
		}
	}
}

// Each refused argument is logged with the text of the failed check and the value it had.
TEST_F(Sections, GetSectionValueLogsTheFailedCondition)
{
	harness::LogCapture log("/dev/log");
	char buf[8];
	EXPECT_EQ(QLIBCFileGetSectionValue(kConf, "s", "k", nullptr, 8), -1);
	EXPECT_EQ(QLIBCFileGetSectionValue(kConf, "s", "k", buf, 0), -1);
	EXPECT_TRUE(log.HasPrefix("Invaild Argument (((void *)0) != szValue)=[0]"));
	EXPECT_TRUE(log.HasPrefix("Invaild Argument (0 < cbValue)=[0]"));
}

TEST_F(Sections, EnumSection)
{
	harness::WriteText(kConf, kSectioned);
	// Headers are listed in file order with repeats kept, giving five; the two invalid header
	// lines are left out.
	EXPECT_EQ(QLIBCFileEnumSection(kConf, &list_), 5);
	EXPECT_EQ(ToVector(list_), (std::vector<std::string>{"s", "t", "empty", "s", "cut"}));
}

TEST_F(Sections, EnumSectionCases)
{
	// A header line of 1023 bytes ([, 1020 name bytes, ], newline) is read. One of 1024 bytes
	// fails the whole call with -1, yet names collected before it, here a, stay in the list. Pair
	// lines of 3000 bytes do not trip that limit.
	struct Case {
		const char *name;
		std::string text;
		int result;
		std::vector<std::string> names;
	} cases[] = {
		{"empty name", "[]\n[a]b]\n", 2, {"", "a]b"}},
		{"no sections", "a=1\n[x\n", 0, {}},
		{"long pair lines are fine", "k=" + std::string(3000, 'v') + "\n[a]\n", 1, {"a"}},
		{"header of 1023 bytes", "[" + std::string(1020, 'n') + "]\n", 1, {std::string(1020, 'n')}},
		{"header of 1024 bytes", "[a]\n[" + std::string(1021, 'n') + "]\n" + "\n", -1, {"a"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText(kConf, c.text);
		SzList *names = QLIBCSzListAlloc(0);
		EXPECT_EQ(QLIBCFileEnumSection(kConf, &names), c.result);
		EXPECT_EQ(ToVector(names), c.names);
		QLIBCSzListFree(names);
	}
	EXPECT_EQ(QLIBCFileEnumSection("/tmp/missing", &list_), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
}

// A header starts with [ in column 1 and ends at the last ], followed only by whitespace,
// including \r, \v and \f. The name is everything in between, with blanks and inner ] kept.
// MatchSection wants that name exactly.
TEST(SectionHeader, Lines)
{
	struct Case {
		const char *line;
		int header;       // QLIBCFileIsSectionHeader
		const char *name; // nullptr: no name
		int matchS;       // QLIBCFileMatchSection(line, "s")
	} cases[] = {
		{"[s]\n", 1, "s", 1},
		{"[s]", 1, "s", 1},
		{"[s]  \t\r\n", 1, "s", 1},
		{"[s]\v\f\n", 1, "s", 1},
		{"[s] x\n", 0, nullptr, 0},
		{"[s]x\n", 0, nullptr, 0},
		{"[]\n", 1, "", 0},
		{"[\n", 0, nullptr, 0},
		{"s]\n", 0, nullptr, 0},
		{" [s]\n", 0, nullptr, 0},
		{"[st]\n", 1, "st", 0},
		{"[ s ]\n", 1, " s ", 0},
		{"[a]b]\n", 1, "a]b", 0},
		{"", 0, nullptr, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		int len = static_cast<int>(strlen(c.line));
		EXPECT_EQ(QLIBCFileIsSectionHeader(c.line, len), c.header);
		// Prefilled so lines without a name can be seen to leave the buffer alone.
		char buf[16] = "@";
		EXPECT_EQ(QLIBCFileSectionNameGet(c.line, len, buf, sizeof(buf)), c.name ? 1 : 0);
		EXPECT_STREQ(buf, c.name ? c.name : "@");
		EXPECT_EQ(QLIBCFileMatchSection(c.line, len, "s"), c.matchS);
	}
}

TEST(SectionHeader, Arguments)
{
	const char *name = nullptr;
	int namelen = -1;
	// The name comes back as a pointer into the line plus a length, with no NUL, hence the string
	// built from both.
	EXPECT_EQ(QLIBCFileSectionHeaderParse("[abc]\n", 6, &name, &namelen), 1);
	EXPECT_EQ(std::string(name, static_cast<size_t>(namelen)), "abc");
	// The closing "]" must not be the first character: no negative name length.
	EXPECT_EQ(QLIBCFileSectionHeaderParse("]\n", 2, &name, &namelen), 0);
	// len counts the bytes as read: a header cut short is no header.
	EXPECT_EQ(QLIBCFileIsSectionHeader("[abc]\n", 3), 0);
	// A negative length, like a NULL line, is simply not a header (0).
	EXPECT_EQ(QLIBCFileIsSectionHeader("[abc]\n", -1), 0);
	EXPECT_EQ(QLIBCFileIsSectionHeader(nullptr, 4), 0);

	char buf[4];
	// abc needs 4 bytes with its NUL: a 3-byte buffer is refused and 4 fits exactly.
	EXPECT_EQ(QLIBCFileSectionNameGet("[abc]\n", 6, buf, 3), 0);
	EXPECT_EQ(QLIBCFileSectionNameGet("[abc]\n", 6, buf, 4), 1);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(QLIBCFileSectionNameGet("[abc]\n", 6, nullptr, 4), 0);

	QLIBCErrorSet(0, nullptr, 0);
	// Unlike IsSectionHeader, MatchSection reports a NULL argument as -1.
	EXPECT_EQ(QLIBCFileMatchSection(nullptr, 4, "s"), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(QLIBCFileMatchSection("[s]\n", 4, nullptr), -1);
}

// The readers keep their own rules on empty values, comments and repeats.
TEST_F(Sections, ReadersOnTheSameFile)
{
	// getValue is the value reader's size-query return: the value length plus NUL (e.g. 4 for
	// b=c), or 0 when a is absent. On repeats, GetPair and an unlisted GetKeys keep the last a,
	// while a listed key keeps its first. Comment signs count only in column 1, so "  #c=3" yields
	// key #c.
	struct Case {
		const char *name;
		const char *text;
		Pairs getPair;  // QLIBCFileGetPair
		Pairs getKeys;  // QLIBCFileGetKeys without a list
		Pairs listedA;  // QLIBCFileGetKeys with the list {a}
		int getValue;   // QLIBCFileGetKeyValue of a, flags 0
	} cases[] = {
		{"a= is absent only for the value reader", "a=\n", {{"a", ""}}, {{"a", ""}}, {{"a", ""}}, 0},
		{"blank value", "a= \n", {{"a", ""}}, {{"a", ""}}, {{"a", ""}}, 1},
		{"two quotes", "a=\"\"\n", {{"a", ""}}, {{"a", ""}}, {{"a", ""}}, 1},
		{"repeats", "a=1\na=2\n", {{"a", "2"}}, {{"a", "2"}}, {{"a", "1"}}, 2},
		{"comments skipped", "#a=1\n;b=2\n  #c=3\n", {{"#c", "3"}}, {{"#c", "3"}}, {}, 0},
		{"bare keys skipped", "a\nb=1\n", {{"b", "1"}}, {{"b", "1"}}, {}, 0},
		// A bare key line must not cross a listed key off before its pair.
		{"bare key before its pair", "a\na=1\n", {{"a", "1"}}, {{"a", "1"}}, {{"a", "1"}}, 0},
		// The key reader tests emptiness before trimming, the pair reader after.
		{"blank key", " =1\n", {}, {{"", "1"}}, {}, 0},
		{"leading =", "=a=1\n", {}, {{"a", "1"}}, {{"a", "1"}}, 2},
		{"further = in value", "a=b=c\n", {{"a", "b=c"}}, {{"a", "b=c"}}, {{"a", "b=c"}}, 4},
		{"headers skipped", "[s]\na=1\n[t]\na=2\n", {{"a", "2"}}, {{"a", "2"}}, {{"a", "1"}}, 2},
	};
	// The list names only a, so the listed reader ignores every other key.
	SzList *onlyA = QLIBCSzListAlloc(0);
	QLIBCSzListPush(&onlyA, "a");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText(kConf, c.text);
		// Fresh tables per case, so each count reflects only what this text produced.
		SzHash *pair = QLIBCSzHashAlloc(0), *all = QLIBCSzHashAlloc(0), *listed = QLIBCSzHashAlloc(0);
		EXPECT_EQ(QLIBCFileGetPair(kConf, &pair), static_cast<int>(c.getPair.size()));
		EXPECT_EQ(ToMap(pair), c.getPair);
		EXPECT_EQ(QLIBCFileGetKeys(kConf, nullptr, &all, "="), static_cast<int>(c.getKeys.size()));
		EXPECT_EQ(ToMap(all), c.getKeys);
		EXPECT_EQ(QLIBCFileGetKeys(kConf, onlyA, &listed, "="), static_cast<int>(c.listedA.size()));
		EXPECT_EQ(ToMap(listed), c.listedA);
		// A NULL buffer with length 0 makes this a size query.
		EXPECT_EQ(QLIBCFileGetKeyValue(kConf, "a", nullptr, 0, 0), c.getValue);
		QLIBCSzHashFree(pair);
		QLIBCSzHashFree(all);
		QLIBCSzHashFree(listed);
	}
	// The caller's list is left as it was.
	EXPECT_EQ(ToVector(onlyA), std::vector<std::string>{"a"});
	QLIBCSzListFree(onlyA);
}

// The list b, a, zz picks the first occurrences a=1 and b=2. zz adds nothing, and b:5 is no pair
// under "=". The count of 3 includes the old entry already in hash_.
TEST_F(Sections, GetKeysWithAList)
{
	harness::WriteText(kConf, "a=1\nb=2\nc=3\na=4\nb:5\n");
	SzList *keys = QLIBCSzListAlloc(0);
	QLIBCSzListPush(&keys, "b");
	QLIBCSzListPush(&keys, "a");
	QLIBCSzListPush(&keys, "zz");
	QLIBCSzHashSetValue(&hash_, "old", "x");
	EXPECT_EQ(QLIBCFileGetKeys(kConf, keys, &hash_, "="), 3);
	EXPECT_EQ(ToMap(hash_), (Pairs{{"old", "x"}, {"a", "1"}, {"b", "2"}}));

	// Any character of the separator set ends the key.
	SzHash *table = QLIBCSzHashAlloc(0);
	// Without a list, later lines win: a=4, and b:5 overrides b=2.
	EXPECT_EQ(QLIBCFileGetKeys(kConf, nullptr, &table, "=:"), 3);
	EXPECT_EQ(ToMap(table), (Pairs{{"a", "4"}, {"b", "5"}, {"c", "3"}}));
	QLIBCSzHashFree(table);
	QLIBCSzListFree(keys);

	EXPECT_EQ(QLIBCFileGetKeys("/tmp/missing", nullptr, &hash_, "="), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
	// A NULL separator set is an argument error, not an open error.
	EXPECT_EQ(QLIBCFileGetKeys(kConf, nullptr, &hash_, nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST_F(Sections, GetPairGrowsTheTable)
{
	std::string text;
	Pairs expected;
	// Writes 200 keys with 40-byte values whose letter cycles with i % 26. The table allocated
	// with size 0 must still return all of them.
	for (int i = 0; i < 200; ++i) {
		std::string key = "key" + std::to_string(i), value = std::string(40, static_cast<char>('a' + i % 26));
		text += key + "=" + value + "\n";
		expected[key] = value;
	}
	harness::WriteText(kConf, text);
	EXPECT_EQ(QLIBCFileGetPair(kConf, &hash_), 200);
	EXPECT_EQ(ToMap(hash_), expected);
	// A missing file gives -1 with QLIBC_ERR_OPEN here too.
	EXPECT_EQ(QLIBCFileGetPair("/tmp/missing", &hash_), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
}

} // namespace
