// Layout helpers shared by the SzList operations.
#ifndef QLIBC_LIST_INTERNAL_H
#define QLIBC_LIST_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "qlibc/unicode.h"
#include "raii.h"

namespace qlibc::szlist {

static_assert(sizeof(SzList) == QLIBC_SZLIST_HEADER_SIZE, "the header is 24 bytes on every machine");

constexpr int32_t kHeader = QLIBC_SZLIST_HEADER_SIZE;
constexpr int32_t kItemSize = sizeof(uint32_t);

// A gap item's table entry. Offset 0 lies in the header, so no string can sit
// there; keeping gaps apart from real offsets means an empty string that
// happens to land on the shared empty byte is still a real item.
constexpr uint32_t kGap = 0;

inline char *Base(SzList *list) { return reinterpret_cast<char *>(list); }
inline const char *Base(const SzList *list) { return reinterpret_cast<const char *>(list); }

inline uint32_t *Items(SzList *list) { return reinterpret_cast<uint32_t *>(Base(list) + kHeader); }
inline const uint32_t *Items(const SzList *list)
{
	return reinterpret_cast<const uint32_t *>(Base(list) + kHeader);
}

inline bool IsGap(uint32_t off) { return off == kGap; }

// The string an item table entry stands for; gaps read as the shared empty string.
inline const char *At(const SzList *list, uint32_t off)
{
	return Base(list) + (IsGap(off) ? list->empty : off);
}

inline const char *ItemStr(const SzList *list, int index) { return At(list, Items(list)[index]); }

// Sort-mode classes: bit 0x01 wins over 0x10, as in QLIBCSzListSort.
inline bool ByteSorted(int mode) { return (mode & QLIBC_SZLIST_SORT_BYTE) != 0; }
inline bool CaseSorted(int mode) { return !ByteSorted(mode) && (mode & QLIBC_SZLIST_SORT_CASE) != 0; }
inline bool Sorted(int mode) { return ByteSorted(mode) || CaseSorted(mode); }

// Whether p points into the list's block (its strings move when the list grows).
inline bool InBlock(const SzList *list, const char *p)
{
	auto b = reinterpret_cast<uintptr_t>(list);
	auto q = reinterpret_cast<uintptr_t>(p);
	return q >= b && q < b + static_cast<uint32_t>(list->size);
}

// Header of an empty list in a block of size bytes; the sort mode is left alone.
inline void InitEmpty(SzList *list, int32_t size)
{
	list->size = size;
	list->count = 0;
	list->free = size - kHeader;
	list->lowEnd = static_cast<uint32_t>(size);
	list->empty = static_cast<uint32_t>(size - 1);
	Base(list)[size - 1] = '\0';
}

// Copies str (len bytes plus NUL) below the low end; the caller has checked the room.
inline uint32_t PlaceString(SzList *list, const char *str, size_t len)
{
	list->lowEnd -= static_cast<uint32_t>(len + 1);
	memcpy(Base(list) + list->lowEnd, str, len + 1);
	return list->lowEnd;
}

// The list order's comparison: strcmp, or case-insensitive Unicode order (-2 on error).
inline int Compare(const char *a, const char *b, bool casefold)
{
	return casefold ? QLIBCUnicodeUtf8StrCaseCmp(a, b) : strcmp(a, b);
}

// Shared body of Find and CaseFind once the list's mode is accepted: bisection when
// the list is sorted by the same comparison, else the first live item in order.
inline int Lookup(SzList *list, const char *str, bool casefold)
{
	if (casefold ? CaseSorted(list->sortMode) : ByteSorted(list->sortMode)) {
		int at = QLIBCSzListBinarySearch(list, list->count - 1, 0, str, casefold);
		return at >= 0 ? at : -1;
	}
	const uint32_t *items = Items(list);
	for (int32_t i = 0; i < list->count; ++i) {
		// A failed case comparison (-2) counts as unequal.
		if (!IsGap(items[i]) && Compare(At(list, items[i]), str, casefold) == 0)
			return i;
	}
	return -1;
}

// Shared body of the tokenizers: pushes every token that next (strsep's signature)
// cuts from a private copy of str. Failures are recorded at file and line.
inline int PushTokens(const char *str, const char *delimiters, SzList **list,
	char *(*next)(char **, const char *), const char *file, int line)
{
	if (!str || !delimiters || !list || !*list) {
		QLIBCErrorSet(QLIBC_ERR_BAD_PARAMETERS, file, line);
		return -1;
	}
	qlibc::UniqueMalloc<char> copy(strdup(str));
	if (!copy) {
		QLIBCErrorSet(QLIBC_ERR_OUT_OF_MEMORY, file, line);
		return -1;
	}
	int pushed = 0;
	char *cursor = copy.get();
	const char *token;
	while ((token = next(&cursor, delimiters)) != nullptr) {
		if (QLIBCSzListPush(list, token) < 0)
			return -1;
		++pushed;
	}
	return pushed;
}

} // namespace qlibc::szlist

#endif
