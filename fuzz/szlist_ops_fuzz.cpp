// SzList driven by operation bytes, checked against a vector model after every step.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "list_internal.h"
#include "qlibc/szlist.h"
#include "qlibc/unicode.h"

namespace {

using namespace qlibc::szlist;
using Strings = std::vector<std::string>;

// One slot of the list; gap marks a slot made by inserting past the end, which reads back as an
// empty string.
struct Item {
	std::string s;
	bool gap;
};
using Items_ = std::vector<Item>;

// What the block must look like: items, mode, block size and bytes of the string area.
struct Model {
	Items_ items;
	// Sort mode bits; 0 is unsorted.
	int mode = 0;
	int64_t size = 0;
	int64_t area = 0;
	// Block size less the header, one offset entry per item (gaps included) and the string area:
	// three items with 12 string bytes leave size - kHeader - 3 * kItemSize - 12.
	int64_t Free() const { return size - kHeader - kItemSize * static_cast<int64_t>(items.size()) - area; }
};

// Texts from a small alphabet (so that equal and case-equal items meet), raw
// bytes, or a short text repeated to make the list grow.
std::string NextText(fuzz::Bytes &in)
{
	// Letters in both cases, separators used by the split and pair parsers, quotes, multibyte
	// sequences and raw high bytes.
	static const char *const kAlphabet[16] = {"a", "b", "A", "B", "c", "\xc3\xa9", "\xc3\x89", "=",
		" ", ",", "\t", "\"", "ab", "Z", "0", "\xff"};
	const uint8_t h = in.U8();
	// Up to 31 pieces; an alphabet piece may be more than one byte.
	const size_t n = h & 0x1f;
	std::string s;
	for (size_t i = 0; i < n && !in.Empty(); ++i) {
		const uint8_t b = in.U8();
		if (h & 0x80)
			s += static_cast<char>(b);
		else
			s += kAlphabet[b & 15];
	}
	if (h & 0x40) {
		const std::string unit = s;
		// Bit 6 appends up to 31 more copies.
		for (int k = in.U8() % 32; k > 0; --k)
			s += unit;
	}
	return s.c_str(); // a C string ends at its first NUL
}

int Cmp(const std::string &a, const std::string &b, bool casefold)
{
	return casefold ? QLIBCUnicodeUtf8StrCaseCmp(a.c_str(), b.c_str()) : strcmp(a.c_str(), b.c_str());
}

std::string Str(const Item &i) { return i.gap ? std::string() : i.s; }

// The bisection as the list defines it, over items low..high.
int Bisect(const Items_ &items, int high, int low, const std::string &str, bool casefold)
{
	while (low <= high) {
		const int mid = (low + high) / 2;
		// Gaps compare as the empty string.
		const int cmp = Cmp(str, Str(items[mid]), casefold);
		// A -2 from the case comparison stops the search, giving the insertion point reached so
		// far.
		if (casefold && cmp == -2)
			break;
		if (cmp == 0)
			return mid;
		if (cmp < 0)
			high = mid - 1;
		else
			low = mid + 1;
	}
	// A miss returns the complement of the insertion point, always negative: ~0 is -1, ~3 is -4.
	return ~low;
}

int Count(const Items_ &items) { return static_cast<int>(items.size()); }

// Linear search of the first live item equal by the comparison.
int Linear(const Items_ &items, const std::string &str, bool casefold)
{
	for (int i = 0; i < Count(items); ++i) {
		if (!items[i].gap && Cmp(items[i].s, str, casefold) == 0)
			return i;
	}
	return -1;
}

int ModelFind(const Items_ &items, int mode, const std::string &str, bool casefold)
{
	// When the mode carries the other comparison's sort bit, find must return -1 without
	// searching; with both bits set this holds for both finds.
	if (casefold ? ByteSorted(mode) : CaseSorted(mode))
		return -1;
	// Searching in the list's own order bisects, and any miss collapses to -1.
	if (casefold ? CaseSorted(mode) : ByteSorted(mode)) {
		int at = Bisect(items, Count(items) - 1, 0, str, casefold);
		return at >= 0 ? at : -1;
	}
	return Linear(items, str, casefold);
}

void ModelExpand(Model &m)
{
	// Doubling repacks the string area from live items only, so bytes of removed strings are
	// reclaimed.
	m.size *= 2;
	m.area = 0;
	for (const Item &i : m.items)
		m.area += i.gap ? 0 : static_cast<int64_t>(i.s.size()) + 1;
}

// The index the insertion lands at; grows the model as the list must.
int ModelInsert(Model &m, int index, const std::string &str)
{
	// A sorted list ignores the requested index: the item goes where bisection places it, at an
	// equal item's index on a hit.
	if (Sorted(m.mode)) {
		int at = Bisect(m.items, Count(m.items) - 1, 0, str, CaseSorted(m.mode));
		index = at >= 0 ? at : ~at;
	}
	const int count = Count(m.items);
	const int64_t len = static_cast<int64_t>(str.size());
	// String, NUL and one offset entry; past the end each gap slot adds an entry too. Example:
	// count 2, index 5, "ab": 3 + 4 * kItemSize.
	const int64_t cost = index < count ? len + 1 + kItemSize : len + 1 + int64_t{kItemSize} * (index - count + 1);
	// The block doubles until the insertion fits, as the list must.
	while (m.Free() < cost)
		ModelExpand(m);
	m.area += len + 1;
	if (index < count) {
		m.items.insert(m.items.begin() + index, Item{str, false});
	} else {
		// Gaps fill the slots from the old count up to index - 1.
		m.items.resize(static_cast<size_t>(index), Item{"", true});
		m.items.push_back(Item{str, false});
	}
	return index;
}

// Block layout and content against the model.
void Check(SzList *list, const Model &m)
{
	FUZZ_CHECK(list->count == Count(m.items));
	FUZZ_CHECK(list->size == m.size);
	FUZZ_CHECK(list->sortMode == m.mode);
	// Strings live at the top of the block, so the string area starts area bytes below its size.
	FUZZ_CHECK(static_cast<int64_t>(list->lowEnd) == m.size - m.area);
	FUZZ_CHECK(list->free == m.Free());
	FUZZ_CHECK(list->free >= 0);
	// The block's last byte is a NUL and the empty field holds its offset.
	FUZZ_CHECK(list->empty == static_cast<uint32_t>(list->size - 1));
	FUZZ_CHECK(Base(list)[list->size - 1] == '\0');
	for (int i = 0; i < list->count; ++i) {
		const uint32_t off = Items(list)[i];
		FUZZ_CHECK(IsGap(off) == m.items[i].gap);
		if (!IsGap(off)) {
			// A live offset lies in the string area, and a NUL follows before the block's end.
			FUZZ_CHECK(off >= list->lowEnd && off < static_cast<uint32_t>(list->size));
			FUZZ_CHECK(strnlen(Base(list) + off, list->size - off) < list->size - off);
		}
		const char *s = QLIBCSzListGet(list, i);
		// Get must return a pointer inside the block for every item, gaps included.
		FUZZ_CHECK(s && InBlock(list, s) && Str(m.items[i]) == s);
	}
	FUZZ_CHECK(QLIBCSzListGet(list, list->count) == nullptr);
}

// Takes the list's size and string area as they are, after a check of the layout alone.
void Resync(SzList *list, Model &m)
{
	// Used after a union, whose layout the model does not predict; Check still verifies the
	// contents.
	m.size = list->size;
	m.area = list->size - static_cast<int64_t>(list->lowEnd);
}

Strings Read(SzList *list)
{
	Strings out;
	for (int i = 0; i < list->count; ++i)
		out.emplace_back(QLIBCSzListGet(list, i));
	return out;
}

Items_ AsItems(const Strings &v)
{
	Items_ out;
	for (const std::string &s : v)
		out.push_back(Item{s, false});
	return out;
}

bool CaseUsable(const Strings &v)
{
	for (const std::string &s : v) {
		// A text that does not compare equal to itself cannot be ordered by the case comparison,
		// so the case-order check is skipped for such lists.
		if (QLIBCUnicodeUtf8StrCaseCmp(s.c_str(), s.c_str()) != 0)
			return false;
	}
	return true;
}

// A qsort result: the same items as want, in the mode's order. Returns what the list holds.
Strings CheckSorted(SzList *list, Strings want, int mode)
{
	Strings got = Read(list);
	Strings a = got, b = want;
	std::sort(a.begin(), a.end());
	std::sort(b.begin(), b.end());
	// Sorted copies must match as multisets, whatever order the sort chose.
	FUZZ_CHECK(a == b);
	if (ByteSorted(mode)) {
		// std::string orders chars as unsigned bytes, as strcmp does, and no text has an embedded
		// NUL, so the sorted copy is the exact byte order.
		FUZZ_CHECK(got == a);
	} else if (CaseUsable(got)) {
		for (size_t i = 1; i < got.size(); ++i)
			FUZZ_CHECK(Cmp(got[i - 1], got[i], true) <= 0);
	}
	return got;
}

Strings Live(const Items_ &items)
{
	Strings out;
	for (const Item &i : items) {
		if (!i.gap)
			out.push_back(i.s);
	}
	return out;
}

bool Contains(const Strings &v, const std::string &s, bool casefold)
{
	for (const std::string &x : v) {
		if (Cmp(x, s, casefold) == 0)
			return true;
	}
	return false;
}

struct OrWant {
	bool ok = false;
	Strings items;
	int mode = 0;
	bool sorted = false; // ends in a sort: the order among equals is the sort's
};

// Expected result of uniting the list with other (mode om); fresh asks for a new list rather than
// changing the first.
OrWant ModelOr(const Model &m, const Items_ &other, int om, bool fresh)
{
	OrWant w;
	const int lm = m.mode;
	// Two sorted lists whose byte-sort bits differ cannot be united: the call must fail and leave
	// the list.
	if (Sorted(lm) && Sorted(om) && ByteSorted(lm) != ByteSorted(om))
		return w;
	w.ok = true;
	const Strings l = Live(m.items), o = Live(other);
	if (!Sorted(lm) && !Sorted(om)) {
		w.items = l;
		for (const std::string &s : o) {
			// A fresh union tests against the first list alone, so repeats within other all pass;
			// in place it tests the growing result, so each text enters once.
			if (!Contains(fresh ? l : w.items, s, false))
				w.items.push_back(s);
		}
		w.mode = fresh ? 0 : lm;
		return w;
	}
	// First list unsorted, other sorted: texts of the first that bisection finds in other are
	// dropped; fresh puts other's texts first, in place after the kept ones.
	if (!Sorted(lm)) {
		const bool cf = CaseSorted(om);
		Strings kept;
		for (const std::string &s : l) {
			if (Bisect(other, Count(other) - 1, 0, s, cf) < 0)
				kept.push_back(s);
		}
		if (fresh) {
			w.items = o;
			w.items.insert(w.items.end(), kept.begin(), kept.end());
		} else {
			w.items = kept;
			w.items.insert(w.items.end(), o.begin(), o.end());
		}
		w.mode = fresh ? 0 : lm;
		return w;
	}
	const bool cf = CaseSorted(lm);
	w.items = l;
	// Other unsorted: texts absent by the first list's comparison are appended, and an in-place
	// result is then sorted, so only the multiset and order checks apply.
	if (!Sorted(om)) {
		for (const std::string &s : o) {
			if (!Contains(w.items, s, cf))
				w.items.push_back(s);
		}
		w.mode = fresh ? 0 : lm;
		w.sorted = !fresh;
		return w;
	}
	// Both sorted alike: a merge walk adding other's unmatched texts. Example: l = a c, o = b c d:
	// b and d are appended, giving a c b d, which the sort turns into a b c d.
	size_t i = 0, j = 0;
	while (j < o.size()) {
		const int cmp = i < l.size() ? Cmp(l[i], o[j], cf) : 1;
		if (cmp < 0) {
			++i;
		} else if (cmp == 0) {
			++i;
			++j;
		} else {
			w.items.push_back(o[j++]);
		}
	}
	// The first list's mode is kept even for a fresh result.
	w.mode = lm;
	w.sorted = true;
	return w;
}

// Every delimiter splits, so "a,,b" with "," gives a, empty, b; an empty text gives one empty
// token and an empty delimiter set gives the whole text.
std::vector<std::string> Split(const std::string &s, const std::string &delims)
{
	std::vector<std::string> out;
	size_t from = 0;
	for (;;) {
		size_t at = delims.empty() ? std::string::npos : s.find_first_of(delims, from);
		out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
		if (at == std::string::npos)
			return out;
		from = at + 1;
	}
}

// Trimming of blanks and one pair of enclosing double quotes.
std::string Trim(const std::string &s)
{
	// Example: "  \" x \" " trims to "\" x \"" and then to " x ", keeping the inner blanks.
	const char *blanks = " \t\n\r";
	size_t b = s.find_first_not_of(blanks);
	if (b == std::string::npos)
		return "";
	size_t e = s.find_last_not_of(blanks);
	std::string t = s.substr(b, e - b + 1);
	if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
		t = t.substr(1, t.size() - 2);
	return t;
}

// Indexed by two input bits.
const int kModes[] = {QLIBC_SZLIST_UNSORTED, QLIBC_SZLIST_SORT_BYTE, QLIBC_SZLIST_SORT_CASE,
	QLIBC_SZLIST_SORT_BYTE | QLIBC_SZLIST_SORT_CASE};

// Another list for the union: a few texts, perhaps gaps, perhaps sorted.
SzList *MakeOther(fuzz::Bytes &in, Items_ *items)
{
	SzList *o = QLIBCSzListAlloc(0);
	FUZZ_CHECK(o);
	const int n = in.U8() % 7;
	for (int k = 0; k < n; ++k) {
		const std::string s = NextText(in);
		// One time in eight the insert lands one past the end, leaving a gap.
		const int at = (in.U8() & 7) == 0 ? o->count + 1 : o->count;
		FUZZ_CHECK(QLIBCSzListInsert(&o, at, s.c_str()) == at);
	}
	QLIBCSzListSort(o, kModes[in.U8() & 3]);
	items->clear();
	for (int i = 0; i < o->count; ++i)
		items->push_back(Item{QLIBCSzListGet(o, i), IsGap(Items(o)[i])});
	return o;
}

constexpr int64_t kMaxBlock = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const int asked = in.U8() * 8;
	SzList *list = QLIBCSzListAlloc(asked);
	FUZZ_CHECK(list);
	Model m;
	m.size = std::max(asked, QLIBC_SZLIST_MIN_SIZE);
	Check(list, m);

	for (int steps = 0; !in.Empty() && steps < 200; ++steps) {
		// The op byte is taken before the size check, so a reset does not shift the input.
		const uint8_t op = in.U8() % 22;
		// Keep the block small enough for fast runs.
		if (m.size > kMaxBlock) {
			QLIBCSzListFree(list);
			list = QLIBCSzListAlloc(0);
			FUZZ_CHECK(list);
			m = Model();
			m.size = QLIBC_SZLIST_MIN_SIZE;
		}
		// Count before the operation, used to pick indexes.
		const int count = list->count;
		switch (op) {
		case 0: { // push
			const std::string s = NextText(in);
			const int want = ModelInsert(m, Count(m.items), s);
			FUZZ_CHECK(QLIBCSzListPush(&list, s.c_str()) == want);
			break;
		}
		case 1: { // unshift
			const std::string s = NextText(in);
			const int want = ModelInsert(m, 0, s);
			FUZZ_CHECK(QLIBCSzListUnshift(&list, s.c_str()) == want);
			break;
		}
		case 2: { // insert anywhere, past the end too
			// Up to 11 slots past the end, so gaps appear.
			const int index = in.U8() % (count + 12);
			const std::string s = NextText(in);
			const int want = ModelInsert(m, index, s);
			FUZZ_CHECK(QLIBCSzListInsert(&list, index, s.c_str()) == want);
			break;
		}
		case 3: { // insert an item's own string: the block may move under it
			if (count == 0)
				break;
			const int from = in.U8() % count;
			const int index = in.U8() % (count + 3);
			// The expected string is copied from the model; the list gets a pointer into its own
			// block.
			const std::string s = Str(m.items[from]);
			const int want = ModelInsert(m, index, s);
			FUZZ_CHECK(QLIBCSzListInsert(&list, index, QLIBCSzListGet(list, from)) == want);
			break;
		}
		case 4: { // refused insertions leave the list alone
			FUZZ_CHECK(QLIBCSzListInsert(&list, -1 - in.U8(), "x") == -1);
			FUZZ_CHECK(QLIBCSzListInsert(&list, 0, nullptr) == -1);
			FUZZ_CHECK(QLIBCSzListGet(list, -1) == nullptr);
			break;
		}
		case 5: { // remove
			// From -1 to count, covering both out-of-range sides.
			const int index = static_cast<int>(in.U8() % (count + 2)) - 1;
			const char *got = QLIBCSzListRemove(list, index);
			if (index < 0 || index >= count) {
				FUZZ_CHECK(got == nullptr);
				break;
			}
			// The removed string is checked at once, still inside the block.
			FUZZ_CHECK(got && InBlock(list, got) && Str(m.items[index]) == got);
			m.items.erase(m.items.begin() + index);
			break;
		}
		case 6: { // shift
			const char *got = QLIBCSzListShift(list);
			FUZZ_CHECK((got != nullptr) == (count > 0));
			if (got) {
				FUZZ_CHECK(Str(m.items.front()) == got);
				m.items.erase(m.items.begin());
			}
			break;
		}
		case 7: { // pop
			const char *got = QLIBCSzListPop(list);
			FUZZ_CHECK((got != nullptr) == (count > 0));
			if (got) {
				FUZZ_CHECK(Str(m.items.back()) == got);
				m.items.pop_back();
			}
			break;
		}
		case 8: { // find, of a present item or of any text
			const std::string s = (count && (in.U8() & 1)) ? Str(m.items[in.U8() % count]) : NextText(in);
			FUZZ_CHECK(QLIBCSzListFind(list, s.c_str()) == ModelFind(m.items, m.mode, s, false));
			break;
		}
		case 9: {
			const std::string s = (count && (in.U8() & 1)) ? Str(m.items[in.U8() % count]) : NextText(in);
			FUZZ_CHECK(QLIBCSzListCaseFind(list, s.c_str()) == ModelFind(m.items, m.mode, s, true));
			break;
		}
		case 10: { // bisection over any range
			const int high = static_cast<int>(in.U8() % (count + 2)) - 1;
			const int low = static_cast<int>(in.U8() % (count + 2)) - 1;
			const bool casefold = in.U8() & 1;
			const std::string s = NextText(in);
			// A non-empty range reaching outside the items must be refused with -1; an empty one
			// (low above high) goes to bisection, which returns ~low.
			int want = (low <= high && (low < 0 || high >= count)) ? -1 : Bisect(m.items, high, low, s, casefold);
			FUZZ_CHECK(QLIBCSzListBinarySearch(list, high, low, s.c_str(), casefold) == want);
			break;
		}
		case 11: { // sort, or relabel a sorted list
			const int mode = kModes[in.U8() & 3];
			// Only a move from unsorted to sorted reorders and drops gaps; otherwise the mode is
			// just relabelled.
			const bool sorts = !Sorted(m.mode) && Sorted(mode);
			QLIBCSzListSort(list, mode);
			m.mode = mode;
			if (sorts)
				m.items = AsItems(CheckSorted(list, Live(m.items), mode));
			break;
		}
		case 12: // compact
			QLIBCSzListCompact(list);
			// Gaps go, live order and block size stay.
			m.items = AsItems(Live(m.items));
			break;
		case 13: { // grow
			list = QLIBCSzListExpand(list);
			FUZZ_CHECK(list);
			ModelExpand(m);
			break;
		}
		case 14: // reset keeps the size and the mode
			FUZZ_CHECK(QLIBCSzListReset(list) == list);
			m.items.clear();
			m.area = 0;
			break;
		case 15: { // union with another list, or with itself
			const uint8_t how = in.U8();
			const bool fresh = how & 1;
			Items_ oitems;
			// One time in four (both bits set) the list is united with itself.
			SzList *other = (how & 6) == 6 ? nullptr : MakeOther(in, &oitems);
			const int om = other ? other->sortMode : m.mode;
			if (!other)
				oitems = m.items;
			const OrWant w = ModelOr(m, oitems, om, fresh);
			SzList *before = list;
			SzList *got = QLIBCSzListOr(&list, other ? other : list, fresh ? QLIBC_SZLIST_OR_NEW : 0);
			QLIBCSzListFree(other);
			if (!w.ok) {
				// A refused union returns null and leaves the list pointer untouched.
				FUZZ_CHECK(got == nullptr && list == before);
				break;
			}
			FUZZ_CHECK(got);
			if (fresh) {
				FUZZ_CHECK(list == before);
				Check(list, m); // the first list is left as it was
				// Bit 3 keeps the first list and discards the new one.
				if (how & 8) {
					QLIBCSzListFree(got);
					break;
				}
				QLIBCSzListFree(list);
				list = got;
			} else {
				FUZZ_CHECK(got == list);
			}
			FUZZ_CHECK(list->sortMode == w.mode);
			m.mode = w.mode;
			// An ordered result must match only as a multiset in sort order; otherwise it must
			// match item for item.
			m.items = AsItems(w.sorted ? CheckSorted(list, w.items, w.mode) : w.items);
			Resync(list, m);
			break;
		}
		case 16: { // join into a buffer of exactly len bytes
			const std::string sep = NextText(in);
			// Odd buffer lengths from 1 to 511.
			const int len = 1 + in.U8() * 2;
			std::unique_ptr<char[]> buf(new char[len]);
			const int got = QLIBCSzListDump2Str(list, sep.c_str(), buf.get(), len);
			std::string joined;
			int want = 0;
			for (int i = 0; i < count; ++i) {
				const std::string s = Str(m.items[i]);
				// A piece that leaves no room for the final NUL makes the join fail with -1, the
				// buffer keeping what fit. Example: len 5, "ab", "cd", sep ",": "ab" fits, ",cd"
				// needs 3 >= 5 - 2, so -1 with "ab" in the buffer.
				if (s.size() + (i ? sep.size() : 0) >= static_cast<size_t>(len) - joined.size()) {
					want = -1;
					break;
				}
				joined += (i ? sep : std::string()) + s;
			}
			if (want == 0)
				want = static_cast<int>(joined.size());
			FUZZ_CHECK(got == want);
			FUZZ_CHECK(strnlen(buf.get(), len) == joined.size() && joined == buf.get());
			FUZZ_CHECK(QLIBCSzListDump2Str(list, sep.c_str(), nullptr, len) == -1);
			break;
		}
		case 17: { // split a text at delimiters: non-empty tokens, or all of them
			const std::string text = NextText(in);
			const std::string delims = NextText(in);
			// all selects StrSep, keeping empty tokens; otherwise StrTok skips them.
			const bool all = in.U8() & 1;
			int want = 0;
			for (const std::string &t : Split(text, delims)) {
				if (!all && t.empty())
					continue;
				// Tokens land as pushes, in order.
				ModelInsert(m, Count(m.items), t);
				++want;
			}
			const int got = all ? QLIBCStrSep(text.c_str(), delims.c_str(), &list)
					    : QLIBCStrTok(text.c_str(), delims.c_str(), &list);
			FUZZ_CHECK(got == want);
			break;
		}
		case 18: { // key=value pair
			const std::string line = NextText(in);
			const size_t eq = line.find('=');
			// The key is the trimmed text before the first '='; no '=' or an empty key means the
			// line is refused.
			const std::string key = eq == std::string::npos ? "" : Trim(line.substr(0, eq));
			const bool ok = !key.empty();
			if (ok) {
				ModelInsert(m, Count(m.items), key);
				// The value after the first '=' is trimmed too and may be empty.
				ModelInsert(m, Count(m.items), Trim(line.substr(eq + 1)));
			}
			FUZZ_CHECK(QLIBCStrSepPair(line.c_str(), &list) == (ok ? 0 : -1));
			break;
		}
		case 19: { // the qsort comparators
			const std::string a = NextText(in), b = NextText(in);
			const char *pa = a.c_str(), *pb = b.c_str();
			const int byte = QLIBCSzListCompare(&pa, &pb), ref = strcmp(pa, pb);
			// The byte comparator must agree with strcmp in sign only.
			FUZZ_CHECK((byte < 0) == (ref < 0) && (byte > 0) == (ref > 0));
			// The case comparator must return exactly the Unicode comparison's value.
			FUZZ_CHECK(QLIBCSzListCaseCompare(&pa, &pb) == QLIBCUnicodeUtf8StrCaseCmp(pa, pb));
			break;
		}
		case 20: { // tokenizers refuse what they cannot use, pushing nothing
			FUZZ_CHECK(QLIBCStrTok(nullptr, ",", &list) == -1);
			FUZZ_CHECK(QLIBCStrSep("a", nullptr, &list) == -1);
			FUZZ_CHECK(QLIBCStrSepPair("a", nullptr) == -1);
			break;
		}
		default: { // a run of pushes, to grow the list through several sizes
			const std::string s = NextText(in);
			// The run stops early once the block passes the cap.
			for (int k = in.U8() % 64; k > 0 && m.size <= kMaxBlock; --k) {
				const int want = ModelInsert(m, Count(m.items), s);
				FUZZ_CHECK(QLIBCSzListPush(&list, s.c_str()) == want);
			}
			break;
		}
		}
		// Runs after every operation, skipped ones included.
		Check(list, m);
	}
	QLIBCSzListFree(list);
	return 0;
}
