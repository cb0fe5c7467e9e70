#include <cstdlib>
#include <cstring>

#include "list_internal.h"
#include "qlibc/szlist.h"
#include "qlibc/unicode.h"

using namespace qlibc::szlist;

namespace {

// The table holds offsets, so the comparators get the block as context.
int ByteOrder(const void *a, const void *b, void *block)
{
	auto *list = static_cast<const SzList *>(block);
	return strcmp(At(list, *static_cast<const uint32_t *>(a)), At(list, *static_cast<const uint32_t *>(b)));
}

int CaseOrder(const void *a, const void *b, void *block)
{
	auto *list = static_cast<const SzList *>(block);
	return QLIBCUnicodeUtf8StrCaseCmp(At(list, *static_cast<const uint32_t *>(a)),
		At(list, *static_cast<const uint32_t *>(b)));
}

} // namespace

// Sorts only an unsorted list; a sorted one is just relabelled with the mode asked for.
extern "C" void QLIBCSzListSort(SzList *list, int mode)
{
	if (!list)
		return;
	if (!Sorted(list->sortMode) && (mode & (QLIBC_SZLIST_SORT_BYTE | QLIBC_SZLIST_SORT_CASE))) {
		QLIBCSzListCompact(list);
		qsort_r(Items(list), static_cast<size_t>(list->count), sizeof(uint32_t),
			(mode & QLIBC_SZLIST_SORT_BYTE) ? ByteOrder : CaseOrder, list);
	}
	list->sortMode = mode;
}
