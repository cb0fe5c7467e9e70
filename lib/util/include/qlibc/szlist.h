/* String list: one heap block holding the header, the item offsets and the strings. */
#ifndef QLIBC_SZLIST_H
#define QLIBC_SZLIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a list keeps its items; a sorted list puts every insertion at its sorted place. */
typedef enum QLIBCSzListSortMode {
	QLIBC_SZLIST_UNSORTED = 0x00,
	QLIBC_SZLIST_SORT_BYTE = 0x01, /* strcmp order */
	QLIBC_SZLIST_SORT_CASE = 0x10, /* QLIBCUnicodeUtf8StrCaseCmp order */
} QLIBCSzListSortMode;

/* Flag of QLIBCSzListOr: build and return a new list, leave both inputs alone. */
#define QLIBC_SZLIST_OR_NEW 0x1000

/* Smallest block QLIBCSzListAlloc hands out, and the header's size inside it. */
#define QLIBC_SZLIST_MIN_SIZE 512
#define QLIBC_SZLIST_HEADER_SIZE 24

/*
 * The block starts with this 24-byte header; the item table (one uint32_t
 * offset per item, counted from the block's start) follows it, and the
 * strings fill the block downwards from its end. Offsets keep the layout and
 * its sizes the same on 32- and 64-bit machines. Read items through
 * QLIBCSzListGet; the block may move whenever a function takes SzList **.
 */
typedef struct SzList {
	int32_t size;     /* whole block in bytes, header included */
	int32_t count;    /* number of items */
	int32_t free;     /* bytes free between the item table and the string area */
	int32_t sortMode; /* QLIBCSzListSortMode */
	uint32_t lowEnd;  /* offset of the lowest byte of the string area (size when empty) */
	uint32_t empty;   /* offset of the shared empty string: the block's last byte */
} SzList;

SzList *QLIBCSzListAlloc(int size);
void QLIBCSzListFree(SzList *list);
SzList *QLIBCSzListReset(SzList *list);

/* Index where str was put, or -1. A sorted list ignores index. */
int QLIBCSzListInsert(SzList **list, int index, const char *str);
int QLIBCSzListPush(SzList **list, const char *str);
int QLIBCSzListUnshift(SzList **list, const char *str);

/* Strings point into the block: valid until the list grows, is reset or freed. */
const char *QLIBCSzListGet(SzList *list, int index);
const char *QLIBCSzListRemove(SzList *list, int index);
const char *QLIBCSzListShift(SzList *list);
const char *QLIBCSzListPop(SzList *list);

/* Index of an equal item, or -1. Find refuses a case-sorted list, CaseFind a byte-sorted one. */
int QLIBCSzListFind(SzList *list, const char *str);
int QLIBCSzListCaseFind(SzList *list, const char *str);

/* Index of an equal item in low..high, or the one's complement of the insertion point. */
int QLIBCSzListBinarySearch(SzList *list, int high, int low, const char *str, int casefold);

void QLIBCSzListSort(SzList *list, int mode);
void QLIBCSzListCompact(SzList *list);

/* A new block of twice the size (the old one freed), or NULL with the old one kept. */
SzList *QLIBCSzListExpand(SzList *list);

/* Union of list and other; flags 0 replaces *list, QLIBC_SZLIST_OR_NEW returns a new list. */
SzList *QLIBCSzListOr(SzList **list, SzList *other, int flags);

/* Joins the items with separator into buf; the joined length, or -1. */
int QLIBCSzListDump2Str(SzList *list, const char *separator, char *buf, int len);

/* qsort comparators over arrays of const char *: strcmp, and case-insensitive Unicode order. */
int QLIBCSzListCompare(const void *a, const void *b);
int QLIBCSzListCaseCompare(const void *a, const void *b);

/* Tokenizers pushing onto *list: the number of tokens pushed, or -1. */
int QLIBCStrTok(const char *str, const char *delimiters, SzList **list);
int QLIBCStrSep(const char *str, const char *delimiters, SzList **list);
/* Pushes the trimmed key and value of "key=value"; 0, or -1. */
int QLIBCStrSepPair(const char *line, SzList **list);

#ifdef __cplusplus
}
#endif

#endif
