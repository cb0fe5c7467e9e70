/*
 * Exercises the SzList string list: one block holding a table of item slots, with the strings
 * stored from the block's end downward. It covers push, insert, find, sort, merge, dump and the
 * tokenizers. The List wrapper owns one block per test and exposes its address, because any call
 * that may grow the block takes SzList** and rebinds it. ExpectConsistent recomputes the free
 * count from lowEnd and the item count, so tests call it after each change to catch bookkeeping
 * drift. Expected values work out the exact byte cost of strings, gaps and removals.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "qlibc/error.h"
#include "qlibc/szlist.h"

namespace {

// Owns a list for the test; the address stays available for the growing calls.
struct List {
	SzList *p;
	// The mode is stored directly on the fresh, empty list, so every later insert follows it from
	// the first item on.
	explicit List(int size = 0, int mode = QLIBC_SZLIST_UNSORTED) : p(QLIBCSzListAlloc(size))
	{
		p->sortMode = mode;
	}
	// Items are pushed unsorted and ordered once at the end by QLIBCSzListSort with the requested
	// mode; a negative push result counts as a test failure but the loop goes on.
	List(std::initializer_list<const char *> items, int mode = QLIBC_SZLIST_UNSORTED) : List()
	{
		for (const char *s : items)
			EXPECT_GE(QLIBCSzListPush(&p, s), 0);
		QLIBCSzListSort(p, mode);
	}
	~List() { QLIBCSzListFree(p); }
	// Copying is deleted so two wrappers never free the same block.
	List(const List &) = delete;
	List &operator=(const List &) = delete;
};

// Copies every item into std::string, so gaps come back as "" and the result stays valid after the
// block moves or is freed.
std::vector<std::string> Items(SzList *list)
{
	std::vector<std::string> out;
	for (int i = 0; i < list->count; ++i)
		out.emplace_back(QLIBCSzListGet(list, i));
	return out;
}

using Strings = std::vector<std::string>;

// The free count must always equal the room between the item table and the strings.
void ExpectConsistent(SzList *list)
{
	// Each item costs 4 bytes of table plus its string bytes below lowEnd. A new 512-byte list has
	// lowEnd 512 and count 0, so free is 488; after pushing "abc", lowEnd is 508 and count 1,
	// giving 508 - 24 - 4 = 480.
	EXPECT_EQ(list->free, static_cast<int>(list->lowEnd) - 24 - 4 * list->count);
	// The offset of the shared empty string is the block's last byte, and that byte must be NUL
	// for it to read as "".
	EXPECT_EQ(list->empty, static_cast<uint32_t>(list->size - 1));
	EXPECT_EQ(reinterpret_cast<char *>(list)[list->size - 1], '\0');
}

// Zeroes the recorded error so a later QLIBCErrorGet shows only what the next call set.
void ClearError() { QLIBCErrorSet(0, nullptr, 0); }

TEST(SzList, NewListSizes)
{
	// Requests below 512, including zero and negatives, are raised to 512; larger ones are kept as
	// given, so 1000 stays 1000 rather than becoming a power of two.
	struct {
		int asked, size;
	} cases[] = {{0, 512}, {-5, 512}, {511, 512}, {1000, 1000}};
	for (auto c : cases) {
		SCOPED_TRACE(c.asked);
		SzList *l = QLIBCSzListAlloc(c.asked);
		ASSERT_NE(l, nullptr);
		EXPECT_EQ(l->size, c.size);
		EXPECT_EQ(l->free, c.size - 24);
		EXPECT_EQ(l->count, 0);
		EXPECT_EQ(l->sortMode, 0);
		EXPECT_EQ(l->lowEnd, static_cast<uint32_t>(c.size));
		ExpectConsistent(l);
		QLIBCSzListFree(l);
	}
	// A null list is passed to Free as an accepted no-op case.
	QLIBCSzListFree(nullptr);
}

TEST(SzList, PushCostsLengthPlusFive)
{
	List l;
	// "abc" takes 3 bytes plus NUL in the string area and 4 bytes of table, 8 in all, so free
	// drops from 488 to 480.
	EXPECT_EQ(QLIBCSzListPush(&l.p, "abc"), 0);
	EXPECT_EQ(l.p->free, 488 - 8);
	// Unshift places "z" before "abc" as item 0 and costs 1 + 5 = 6, leaving 474.
	EXPECT_EQ(QLIBCSzListUnshift(&l.p, "z"), 0);
	EXPECT_EQ(l.p->free, 488 - 8 - 6);
	EXPECT_EQ(Items(l.p), (Strings{"z", "abc"}));
	ExpectConsistent(l.p);
	// A string that takes exactly the free room fits without growing.
	SzList *before = l.p;
	// The string length is free - 5, here 469, so with its NUL and table slot it costs exactly
	// 474; free reaches 0 and the block stays unmoved at 512 bytes.
	const std::string rest(static_cast<size_t>(l.p->free - 5), 'r');
	EXPECT_EQ(QLIBCSzListPush(&l.p, rest.c_str()), 2);
	EXPECT_EQ(l.p, before);
	EXPECT_EQ(l.p->size, 512);
	EXPECT_EQ(l.p->free, 0);
	ExpectConsistent(l.p);
}

TEST(SzList, GrowthKeepsEveryEarlierItem)
{
	List l;
	SzList *first = l.p;
	std::vector<std::string> want;
	// Each push returns the new item's index, equal to the count before the call. A thousand items
	// of about ten bytes overflow 512 bytes several times, and each growth rebinds l.p through the
	// address.
	for (int i = 0; i < 1000; ++i) {
		want.push_back("item-" + std::to_string(i * 7919));
		ASSERT_EQ(QLIBCSzListPush(&l.p, want.back().c_str()), i);
	}
	EXPECT_NE(l.p, first); // the variable follows the block
	EXPECT_EQ(l.p->count, 1000);
	EXPECT_EQ(Items(l.p), want);
	// Doubling from 512 bytes only.
	EXPECT_EQ(l.p->size & (l.p->size - 1), 0);
	EXPECT_GT(l.p->size, 512);
	ExpectConsistent(l.p);
}

TEST(SzList, GrowthDropsRemovedStringsAndKeepsGaps)
{
	List l;
	ASSERT_EQ(QLIBCSzListPush(&l.p, "keep"), 0);
	ASSERT_EQ(QLIBCSzListPush(&l.p, std::string(300, 'x').c_str()), 1);
	// With two items, inserting at index 3 leaves index 2 as a gap and makes the count 4; the
	// return is the index used.
	ASSERT_EQ(QLIBCSzListInsert(&l.p, 3, "tail"), 3); // item 2 is a gap
	// Removing item 1 shifts the gap and "tail" down to 1 and 2, while the 300 x bytes stay in the
	// string area until the block is rebuilt.
	ASSERT_NE(QLIBCSzListRemove(l.p, 1), nullptr);
	// Expand is called directly and returns a doubled block, 1024 bytes here, which the wrapper
	// then owns.
	SzList *grown = QLIBCSzListExpand(l.p);
	ASSERT_NE(grown, nullptr);
	l.p = grown;
	EXPECT_EQ(l.p->size, 1024);
	EXPECT_EQ(Items(l.p), (Strings{"keep", "", "tail"}));
	// keep (9) + gap (4) + tail (9); the removed string is not carried over.
	EXPECT_EQ(l.p->free, 1024 - 24 - 9 - 4 - 9);
	ExpectConsistent(l.p);
}

TEST(SzList, InsertOfOwnItemSurvivesGrowth)
{
	List l;
	std::string big(200, 'q');
	ASSERT_EQ(QLIBCSzListPush(&l.p, big.c_str()), 0);
	ASSERT_EQ(QLIBCSzListPush(&l.p, big.c_str()), 1);
	// Too little room left: the list grows while str points into the old block.
	ASSERT_EQ(QLIBCSzListPush(&l.p, QLIBCSzListGet(l.p, 0)), 2);
	EXPECT_GT(l.p->size, 512);
	EXPECT_STREQ(QLIBCSzListGet(l.p, 2), big.c_str());
}

TEST(SzList, SortedInsertKeepsOrderAndDuplicates)
{
	List l(0, QLIBC_SZLIST_SORT_BYTE);
	// With a sort mode set, Insert ignores the requested index 99 and returns the position chosen
	// by order. An equal string is placed before the existing ones, so the second "a" lands at 0.
	const int where[] = {0, 0, 2, 0}; // b, a, c, a: the second a goes before the first
	const char *input[] = {"b", "a", "c", "a"};
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(QLIBCSzListInsert(&l.p, 99, input[i]), where[i]) << input[i];
	EXPECT_EQ(Items(l.p), (Strings{"a", "a", "b", "c"}));
	// The later "a" lies lower in the string area, and is item 0.
	EXPECT_LT(QLIBCSzListGet(l.p, 0), QLIBCSzListGet(l.p, 1));
	// Find on a sorted list returns one of the equal items; with two "a" items at 0 and 1, the
	// test pins 1.
	EXPECT_EQ(QLIBCSzListFind(l.p, "a"), 1);
	EXPECT_EQ(QLIBCSzListFind(l.p, "c"), 3);
	EXPECT_EQ(QLIBCSzListFind(l.p, "bb"), -1);
	// A miss returns the complement of the insertion point: "bb" belongs between "b" at 2 and "c"
	// at 3, so the result is ~3, which is -4. A negative second argument is refused with -1.
	EXPECT_EQ(QLIBCSzListBinarySearch(l.p, 3, 0, "bb", 0), ~3);
	EXPECT_EQ(QLIBCSzListBinarySearch(l.p, -1, 0, "bb", 0), -1);
}

TEST(SzList, CaseSortedInsertAndFind)
{
	List l(0, QLIBC_SZLIST_SORT_CASE);
	// Push on a case-sorted list inserts in order instead of appending; the expected order puts
	// "Äpfel" after "a", and uppercase "B" before "b".
	for (const char *s : {"b", "C", "a", "Äpfel", "B"})
		ASSERT_GE(QLIBCSzListPush(&l.p, s), 0);
	EXPECT_EQ(Items(l.p), (Strings{"a", "Äpfel", "B", "b", "C"}));
	// CaseFind compares without case, so "c" finds "C" at 4 and "ÄPFEL" finds "Äpfel" at 1.
	EXPECT_EQ(QLIBCSzListCaseFind(l.p, "c"), 4);
	EXPECT_EQ(QLIBCSzListCaseFind(l.p, "ÄPFEL"), 1);
	EXPECT_EQ(QLIBCSzListCaseFind(l.p, "d"), -1);
}

TEST(SzList, RefusedCalls)
{
	List byteSorted({"a"}, QLIBC_SZLIST_SORT_BYTE);
	List caseSorted({"a"}, QLIBC_SZLIST_SORT_CASE);
	List plain({"a"});
	SzList *null = nullptr;
	// Every call runs while the array is initialised, in order, and each entry records whether
	// that call returned its failure value. Find and CaseFind refuse a list sorted the other way,
	// Insert refuses a negative index even when unsorted, and Or refuses mixed sort modes and
	// unknown flag bits.
	struct {
		const char *what;
		bool failed;
	} cases[] = {
		{"Find on case-sorted", QLIBCSzListFind(caseSorted.p, "a") == -1},
		{"CaseFind on byte-sorted", QLIBCSzListCaseFind(byteSorted.p, "a") == -1},
		{"Find NULL str", QLIBCSzListFind(plain.p, nullptr) == -1},
		{"Insert negative index", QLIBCSzListInsert(&plain.p, -1, "x") == -1},
		{"Insert NULL str", QLIBCSzListInsert(&plain.p, 0, nullptr) == -1},
		{"Insert NULL list", QLIBCSzListInsert(&null, 0, "x") == -1},
		{"Push NULL address", QLIBCSzListPush(nullptr, "x") == -1},
		{"Get past end", QLIBCSzListGet(plain.p, 1) == nullptr},
		{"Get negative", QLIBCSzListGet(plain.p, -1) == nullptr},
		{"Remove past end", QLIBCSzListRemove(plain.p, 1) == nullptr},
		{"Shift NULL", QLIBCSzListShift(nullptr) == nullptr},
		{"BinarySearch out of range", QLIBCSzListBinarySearch(plain.p, 5, 0, "a", 0) == -1},
		{"Or mixed sort modes", QLIBCSzListOr(&byteSorted.p, caseSorted.p, 0) == nullptr},
		{"Or unknown flags", QLIBCSzListOr(&plain.p, plain.p, 0x2000) == nullptr},
		{"Reset NULL", QLIBCSzListReset(nullptr) == nullptr},
	};
	for (const auto &c : cases) {
		EXPECT_TRUE(c.failed) << c.what;
	}
	// Each refusal records bad parameters; the mode-16 Find on its own:
	ClearError();
	// Re-run alone so the recorded error belongs to this call; Items afterwards shows the refused
	// calls left the plain list as it was.
	EXPECT_EQ(QLIBCSzListFind(caseSorted.p, "a"), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(Items(plain.p), (Strings{"a"}));
}

TEST(SzList, GapItemsReadEmptyAndCompactAway)
{
	List l;
	// On an empty list, inserting at 5 makes items 0 to 4 gaps; the six table slots cost 24 bytes
	// and "x" 2, so free is 488 - 24 - 2.
	ASSERT_EQ(QLIBCSzListInsert(&l.p, 5, "x"), 5);
	EXPECT_EQ(l.p->count, 6);
	EXPECT_EQ(l.p->free, 488 - 2 - 24);
	EXPECT_EQ(Items(l.p), (Strings{"", "", "", "", "", "x"}));
	// Gaps read as "" through Get, but Find and CaseFind do not count them as items, so both
	// report -1.
	EXPECT_EQ(QLIBCSzListFind(l.p, ""), -1);
	EXPECT_EQ(QLIBCSzListCaseFind(l.p, ""), -1);
	EXPECT_EQ(QLIBCSzListFind(l.p, "x"), 5);
	// Compact drops the gaps, leaving one slot and one string: 488 - 4 - 2.
	QLIBCSzListCompact(l.p);
	EXPECT_EQ(Items(l.p), (Strings{"x"}));
	EXPECT_EQ(l.p->free, 488 - 6);
	ExpectConsistent(l.p);
}

TEST(SzList, FindInUnsortedListTakesFirstLiveMatch)
{
	// The list starts unsorted, so Find and CaseFind scan from item 0 and return the first match.
	List l({"Beta", "alpha", "beta", "\xff"});
	ASSERT_EQ(QLIBCSzListInsert(&l.p, 5, "x"), 5); // item 4 is a gap
	struct {
		const char *str;
		bool casefold;
		int result;
	} cases[] = {
		{"beta", false, 2},
		{"Beta", false, 0},
		{"\xff", false, 3},
		{"", false, -1}, // the gap is no item
		{"x", false, 5},
		{"BETA", true, 0}, // the first of the case-equal items
		{"ALPHA", true, 1},
		{"X", true, 5},
		{"", true, -1},
		{"\xff", true, -1}, // a failing comparison counts as unequal
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.str) + (c.casefold ? " (case)" : ""));
		EXPECT_EQ(c.casefold ? QLIBCSzListCaseFind(l.p, c.str) : QLIBCSzListFind(l.p, c.str), c.result);
	}
}

TEST(SzList, PushedEmptyStringIsARealItem)
{
	// The first string ends on the block's last byte, where the shared empty
	// string lives; an empty one pushed first must not turn into a gap.
	List l;
	ASSERT_EQ(QLIBCSzListPush(&l.p, ""), 0);
	ASSERT_EQ(QLIBCSzListPush(&l.p, "b"), 1);
	// Find must report item 0, showing the pushed empty string is not taken for a gap; Compact,
	// Sort and Expand below must keep it as well.
	EXPECT_EQ(QLIBCSzListFind(l.p, ""), 0);
	QLIBCSzListCompact(l.p);
	QLIBCSzListSort(l.p, QLIBC_SZLIST_SORT_BYTE);
	EXPECT_EQ(Items(l.p), (Strings{"", "b"}));
	SzList *grown = QLIBCSzListExpand(l.p);
	ASSERT_NE(grown, nullptr);
	l.p = grown;
	// Mode 0 marks the grown list unsorted before compacting, so the last check also covers
	// compaction of an unsorted block.
	QLIBCSzListSort(l.p, 0);
	QLIBCSzListCompact(l.p);
	EXPECT_EQ(Items(l.p), (Strings{"", "b"}));
}

TEST(SzList, RemoveShiftPop)
{
	List l({"a", "b", "c", "d"});
	const int freeBefore = l.p->free;
	// Remove returns a pointer to the string inside the block. Free rises only by the 4-byte slot,
	// since the 2 bytes of "b" stay in the string area.
	const char *b = QLIBCSzListRemove(l.p, 1);
	EXPECT_STREQ(b, "b");
	EXPECT_EQ(l.p->free, freeBefore + 4);
	EXPECT_STREQ(QLIBCSzListShift(l.p), "a");
	EXPECT_STREQ(QLIBCSzListPop(l.p), "d");
	EXPECT_EQ(Items(l.p), (Strings{"c"}));
	EXPECT_STREQ(b, "b"); // still readable in the block
	ExpectConsistent(l.p);
	EXPECT_STREQ(QLIBCSzListPop(l.p), "c");
	ClearError();
	// Pop on an empty list returns null and records bad parameters; Shift returns null too.
	EXPECT_EQ(QLIBCSzListPop(l.p), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(QLIBCSzListShift(l.p), nullptr);
}

TEST(SzList, ResetKeepsModeAndSize)
{
	List l(0, QLIBC_SZLIST_SORT_BYTE);
	// A hundred 16-character strings cost 21 bytes each, 2100 in all, so the block has grown
	// before the reset.
	for (int i = 0; i < 100; ++i)
		ASSERT_GE(QLIBCSzListPush(&l.p, "some longer text"), 0);
	const int size = l.p->size;
	// Reset returns the same block, emptied but with its grown size and its sort mode kept.
	EXPECT_EQ(QLIBCSzListReset(l.p), l.p);
	EXPECT_EQ(l.p->size, size);
	EXPECT_EQ(l.p->count, 0);
	EXPECT_EQ(l.p->free, size - 24);
	EXPECT_EQ(l.p->sortMode, QLIBC_SZLIST_SORT_BYTE);
	ExpectConsistent(l.p);
}

TEST(SzList, Sort)
{
	// Sorting reorders the input and stores the mode exactly as given, including the combined
	// byte-and-case value. Byte order puts uppercase first, and mode 0 leaves the order alone.
	struct {
		std::initializer_list<const char *> in;
		int mode;
		Strings out;
	} cases[] = {
		{{"b", "B", "a", "A"}, QLIBC_SZLIST_SORT_BYTE, {"A", "B", "a", "b"}},
		{{"b", "C", "a"}, QLIBC_SZLIST_SORT_CASE, {"a", "b", "C"}},
		{{"b", "a"}, QLIBC_SZLIST_SORT_BYTE | QLIBC_SZLIST_SORT_CASE, {"a", "b"}},
		{{"b", "a"}, 0, {"b", "a"}},
	};
	for (const auto &c : cases) {
		List l(c.in);
		QLIBCSzListSort(l.p, c.mode);
		EXPECT_EQ(Items(l.p), c.out) << c.mode;
		EXPECT_EQ(l.p->sortMode, c.mode);
	}
	// A sorted list is relabelled, not re-sorted; mode 0 makes it unsorted.
	List l({"c", "a", "B"}, QLIBC_SZLIST_SORT_CASE);
	// Under byte order "B" would come first, so the unchanged a, B, c shows the list was only
	// relabelled.
	QLIBCSzListSort(l.p, QLIBC_SZLIST_SORT_BYTE);
	EXPECT_EQ(Items(l.p), (Strings{"a", "B", "c"}));
	QLIBCSzListSort(l.p, 0);
	EXPECT_EQ(l.p->sortMode, 0);
	// Unsorted again, Push appends "0" at index 3, though byte order would put it first.
	EXPECT_EQ(QLIBCSzListPush(&l.p, "0"), 3);
	// A null list is passed to Sort as an accepted no-op.
	QLIBCSzListSort(nullptr, 1);
}

TEST(SzList, Dump2Str)
{
	List l({"ab", "c"});
	List gaps;
	ASSERT_EQ(QLIBCSzListInsert(&gaps.p, 2, "z"), 2);
	// len counts the NUL, so "ab, c" needs 6. When the text does not fit, -1 is returned with
	// QLIBC_ERR_DUMP_TOO_SMALL and the buffer keeps whole items only. With len 5, "ab, " would
	// fit, but the separator is dropped together with the item that did not.
	struct {
		SzList *list;
		const char *sep;
		int len;
		int result;
		const char *buf;
	} cases[] = {
		{l.p, ", ", 6, 5, "ab, c"},   // exactly full: text and NUL
		{l.p, ", ", 5, -1, "ab"},     // one short: what fitted stays
		{l.p, "", 4, 3, "abc"},
		{l.p, "", 3, -1, "ab"},
		{gaps.p, "|", 8, 3, "||z"},   // gaps join as empty strings
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.sep) + " " + std::to_string(c.len));
		char buf[16];
		// Filling with X lets buf[len] prove no byte was written past the given length.
		memset(buf, 'X', sizeof(buf));
		ClearError();
		EXPECT_EQ(QLIBCSzListDump2Str(c.list, c.sep, buf, c.len), c.result);
		EXPECT_STREQ(buf, c.buf);
		EXPECT_EQ(QLIBCErrorGet(), c.result < 0 ? QLIBC_ERR_DUMP_TOO_SMALL : 0);
		EXPECT_EQ(buf[c.len], 'X'); // nothing written past len
	}
	char buf[4];
	// A zero length is refused with bad parameters, not with the too-small error.
	EXPECT_EQ(QLIBCSzListDump2Str(l.p, ",", buf, 0), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	List empty;
	// An empty list needs only the NUL, so a one-byte buffer returns 0 and holds "".
	EXPECT_EQ(QLIBCSzListDump2Str(empty.p, ",", buf, 1), 0);
	EXPECT_STREQ(buf, "");
}

TEST(SzList, OrCases)
{
	// Each case joins the same other list with two fresh copies of the list: first with
	// QLIBC_SZLIST_OR_NEW into a new block, then with flags 0 in place. In these cases the
	// in-place result holds no string twice and keeps the list's own sort mode.
	const int U = 0, B = QLIBC_SZLIST_SORT_BYTE, C = QLIBC_SZLIST_SORT_CASE;
	struct {
		const char *what;
		std::initializer_list<const char *> list;
		int listMode;
		std::initializer_list<const char *> other;
		int otherMode;
		Strings inPlace, fresh;
		int mode;
	} cases[] = {
		{"empty with duplicates", {}, U, {"x", "y", "x"}, U, {"x", "y"}, {"x", "y", "x"}, U},
		{"both unsorted", {"b", "a"}, U, {"a", "c"}, U, {"b", "a", "c"}, {"b", "a", "c"}, U},
		{"unsorted with sorted", {"z", "a", "q"}, U, {"a", "b"}, B, {"z", "q", "a", "b"}, {"a", "b", "z", "q"}, U},
		{"unsorted with case-sorted", {"A", "z"}, U, {"a", "b"}, C, {"z", "a", "b"}, {"a", "b", "z"}, U},
		{"sorted with unsorted", {"b", "d"}, B, {"c", "a", "b", "c"}, U, {"a", "b", "c", "d"}, {"b", "d", "c", "a"}, B},
		{"case-sorted with unsorted", {"B"}, C, {"b", "A"}, U, {"A", "B"}, {"B", "A"}, C},
		{"both sorted", {"a", "c", "e"}, B, {"b", "c", "f"}, B, {"a", "b", "c", "e", "f"}, {"a", "b", "c", "e", "f"}, B},
		{"both case-sorted", {"a", "C"}, C, {"A", "b", "c", "D"}, C, {"a", "b", "C", "D"}, {"a", "b", "C", "D"}, C},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		List other(c.other, c.otherMode);
		{
			List l(c.list, c.listMode);
			SzList *before = l.p;
			const Strings listBefore = Items(l.p), otherBefore = Items(other.p);
			// OR_NEW must leave l.p where it was and both inputs unchanged; the result is a
			// separate block, freed here.
			SzList *result = QLIBCSzListOr(&l.p, other.p, QLIBC_SZLIST_OR_NEW);
			ASSERT_NE(result, nullptr);
			EXPECT_EQ(l.p, before);
			EXPECT_EQ(Items(result), c.fresh);
			EXPECT_EQ(Items(l.p), listBefore); // neither input changes
			EXPECT_EQ(Items(other.p), otherBefore);
			ExpectConsistent(result);
			QLIBCSzListFree(result);
		}
		List l(c.list, c.listMode);
		// With flags 0 the result is the list itself, rebound through the address.
		SzList *result = QLIBCSzListOr(&l.p, other.p, 0);
		ASSERT_EQ(result, l.p);
		EXPECT_EQ(Items(l.p), c.inPlace);
		EXPECT_EQ(l.p->sortMode, c.mode);
		ExpectConsistent(l.p);
	}
}

TEST(SzList, OrInPlaceGrowsTheList)
{
	List l({"first"});
	List other;
	std::vector<std::string> want = {"first"};
	// Two hundred items of about 14 bytes overflow the 512-byte list, so the in-place join must
	// grow it and rebind l.p.
	for (int i = 0; i < 200; ++i) {
		want.push_back("other-item-" + std::to_string(i));
		ASSERT_GE(QLIBCSzListPush(&other.p, want.back().c_str()), 0);
	}
	SzList *before = l.p;
	SzList *result = QLIBCSzListOr(&l.p, other.p, 0);
	ASSERT_NE(result, nullptr);
	EXPECT_NE(l.p, before);
	EXPECT_EQ(result, l.p);
	EXPECT_EQ(Items(l.p), want);

	// The list joined with itself, while growing, changes nothing.
	List self({"a", "b"}, QLIBC_SZLIST_SORT_BYTE);
	// The other list is the very block the join writes into, yet the result must stay a, b.
	ASSERT_NE(QLIBCSzListOr(&self.p, self.p, 0), nullptr);
	EXPECT_EQ(Items(self.p), (Strings{"a", "b"}));
}

TEST(SzList, Tokenizers)
{
	struct {
		const char *text;
		bool keepEmpty;
		int result;
		Strings items;
	} cases[] = {
		{"a,,b", false, 2, {"a", "b"}},
		{"a,,b", true, 3, {"a", "", "b"}},
		{",a", true, 2, {"", "a"}},
		{" a b\tc ", false, 3, {"a", "b", "c"}},
		{"", false, 0, {}},
		{"", true, 1, {""}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		List l;
		// Texts containing a comma split on commas; the rest split on space and tab.
		const char *delims = strchr(c.text, ',') ? "," : " \t";
		// StrSep keeps the empty field between two delimiters and the single field of an empty
		// text. StrTok drops empty fields, so "" gives 0 items rather than one "".
		EXPECT_EQ(c.keepEmpty ? QLIBCStrSep(c.text, delims, &l.p) : QLIBCStrTok(c.text, delims, &l.p), c.result);
		EXPECT_EQ(Items(l.p), c.items);
	}
	// Refusals record bad parameters in the tokenizer's own file.
	struct {
		const char *file;
		int (*call)(SzList **);
	} refusals[] = {
		{"list_str_tok.cpp", [](SzList **) { SzList *null = nullptr; return QLIBCStrTok("a", ",", &null); }},
		{"list_str_tok.cpp", [](SzList **l) { return QLIBCStrTok(nullptr, ",", l); }},
		{"list_str_tok.cpp", [](SzList **l) { return QLIBCStrTok("a", nullptr, l); }},
		{"list_str_tok.cpp", [](SzList **) { return QLIBCStrTok("a", ",", nullptr); }},
		{"list_str_sep.cpp", [](SzList **) { SzList *null = nullptr; return QLIBCStrSep(nullptr, ",", &null); }},
		{"list_str_sep.cpp", [](SzList **l) { return QLIBCStrSep(nullptr, ",", l); }},
		{"list_str_sep.cpp", [](SzList **l) { return QLIBCStrSep("a", nullptr, l); }},
		{"list_str_sep.cpp", [](SzList **) { return QLIBCStrSep("a", ",", nullptr); }},
	};
	List l;
	for (const auto &r : refusals) {
		ClearError();
		EXPECT_EQ(r.call(&l.p), -1) << r.file;
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS) << r.file;
		EXPECT_STREQ(QLIBCErrorGetFile(), r.file);
	}
	EXPECT_EQ(l.p->count, 0);
}

TEST(SzList, StrSepPair)
{
	struct {
		const char *line;
		int result;
		Strings items;
	} cases[] = {
		{" key = \"v=1\" \n", 0, {"key", "v=1"}},
		{"k=", 0, {"k", ""}},
		{"k = a = b", 0, {"k", "a = b"}},
		{"  = v", -1, {}},
		{"no pair", -1, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		List l;
		ClearError();
		// Key and value are trimmed of spaces and the trailing newline, quotes around the value
		// are removed, and the split is at the first "=", so "k = a = b" gives "a = b". An empty
		// key or a line without "=" is refused and adds nothing.
		EXPECT_EQ(QLIBCStrSepPair(c.line, &l.p), c.result);
		EXPECT_EQ(Items(l.p), c.items);
		if (c.result < 0) {
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		}
	}
}

TEST(SzList, Comparators)
{
	const char *names[] = {"b", "B", "a", "C"};
	// Both comparators take pointers to char* elements, as qsort passes them. Byte order puts "B"
	// and "C" before "a" and "b"; the case comparison puts "a" first and "C" last.
	qsort(names, 4, sizeof(names[0]), QLIBCSzListCompare);
	EXPECT_STREQ(names[0], "B");
	EXPECT_STREQ(names[3], "b");
	qsort(names, 4, sizeof(names[0]), QLIBCSzListCaseCompare);
	EXPECT_STREQ(names[0], "a");
	EXPECT_STREQ(names[3], "C");
}

} // namespace
