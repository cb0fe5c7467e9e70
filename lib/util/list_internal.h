// Layout helpers shared by the SzList operations.
#ifndef QLIBC_LIST_INTERNAL_H
#define QLIBC_LIST_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qlibc/szlist.h"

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

} // namespace qlibc::szlist

#endif
