#include <cstdlib>
#include <cstring>

#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "raii.h"

using namespace qlibc::szlist;

namespace {

// Whether list holds an item equal to str, by the given mode's comparison.
bool Holds(SzList *list, const char *str, bool casefold)
{
	return (casefold ? QLIBCSzListCaseFind(list, str) : QLIBCSzListFind(list, str)) >= 0;
}

// Pushes every live item of from onto *to.
bool CopyItems(SzList **to, SzList *from)
{
	for (int32_t i = 0; i < from->count; ++i) {
		if (!IsGap(Items(from)[i]) && QLIBCSzListPush(to, ItemStr(from, i)) < 0)
			return false;
	}
	return true;
}

// Builds the union into *result; list is the first list as it was before the call
// (the result itself when working in place).
bool Merge(SzList **result, SzList *list, SzList *other, bool fresh)
{
	const int listMode = list->sortMode;
	const bool listSorted = Sorted(listMode);
	const bool otherSorted = Sorted(other->sortMode);

	if (!listSorted && !otherSorted) {
		if (fresh && !CopyItems(result, list))
			return false;
		for (int32_t j = 0; j < other->count; ++j) {
			if (IsGap(Items(other)[j]))
				continue;
			const char *s = ItemStr(other, j);
			if (!Holds(fresh ? list : *result, s, false) && QLIBCSzListPush(result, s) < 0)
				return false;
		}
		return true;
	}

	if (!listSorted) {
		const bool casefold = CaseSorted(other->sortMode);
		const int32_t before = (*result)->count;
		if (!CopyItems(result, other))
			return false;
		if (fresh) {
			for (int32_t i = 0; i < list->count; ++i) {
				if (IsGap(Items(list)[i]))
					continue;
				const char *s = ItemStr(list, i);
				if (!Holds(other, s, casefold) && QLIBCSzListPush(result, s) < 0)
					return false;
			}
		} else {
			// Backwards, so the indices still to visit stay put.
			for (int32_t i = before - 1; i >= 0; --i) {
				if (Holds(other, ItemStr(*result, i), casefold))
					QLIBCSzListRemove(*result, i);
			}
		}
		return true;
	}

	const bool casefold = CaseSorted(listMode);
	if (fresh) {
		if (!CopyItems(result, list))
			return false;
	} else {
		(*result)->sortMode = QLIBC_SZLIST_UNSORTED;
	}

	if (!otherSorted) {
		for (int32_t j = 0; j < other->count; ++j) {
			if (IsGap(Items(other)[j]))
				continue;
			const char *s = ItemStr(other, j);
			if (!Holds(*result, s, casefold) && QLIBCSzListPush(result, s) < 0)
				return false;
		}
		if (!fresh)
			QLIBCSzListSort(*result, listMode);
		return true;
	}

	// Both sorted alike: the first list's items are already in the result, so the
	// merge only has to add the items of other that the first list lacks.
	const int32_t n = fresh ? list->count : (*result)->count;
	int32_t i = 0, j = 0;
	while (j < other->count) {
		if (IsGap(Items(other)[j])) {
			++j;
			continue;
		}
		if (i < n && IsGap(Items(fresh ? list : *result)[i])) {
			++i;
			continue;
		}
		const char *o = ItemStr(other, j);
		const int cmp = i < n ? Compare(ItemStr(fresh ? list : *result, i), o, casefold) : 1;
		if (cmp < 0) {
			++i;
		} else if (cmp == 0) {
			++i;
			++j;
		} else {
			if (QLIBCSzListPush(result, o) < 0)
				return false;
			++j;
		}
	}
	QLIBCSzListSort(*result, listMode);
	return true;
}

} // namespace

extern "C" SzList *QLIBCSzListOr(SzList **plist, SzList *other, int flags)
{
	if (!plist || !*plist || !other || (flags & ~QLIBC_SZLIST_OR_NEW)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	SzList *list = *plist;
	if (Sorted(list->sortMode) && Sorted(other->sortMode) &&
	    ByteSorted(list->sortMode) != ByteSorted(other->sortMode)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	const bool fresh = flags & QLIBC_SZLIST_OR_NEW;

	if (fresh) {
		const int64_t used = int64_t{list->size} - list->free + other->size - other->free;
		SzList *result = QLIBCSzListAlloc(used > INT32_MAX ? INT32_MAX : static_cast<int>(used));
		if (!result)
			return nullptr;
		if (!Merge(&result, list, other, true)) {
			QLIBCSzListFree(result);
			return nullptr;
		}
		return result;
	}

	// Joining a list with itself: other would be freed under us when the list grows.
	qlibc::UniqueMalloc<SzList> selfCopy;
	if (other == list) {
		selfCopy.reset(static_cast<SzList *>(malloc(static_cast<size_t>(list->size))));
		if (!selfCopy) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
			return nullptr;
		}
		memcpy(selfCopy.get(), list, static_cast<size_t>(list->size));
		other = selfCopy.get();
	}
	const int mode = list->sortMode;
	QLIBCSzListCompact(list);
	SzList *result = list;
	const bool ok = Merge(&result, list, other, false);
	*plist = result;
	if (!ok) {
		// Leave a sorted list sorted, even with only part of other added.
		if (Sorted(mode) && result->sortMode != mode)
			QLIBCSzListSort(result, mode);
		return nullptr;
	}
	return result;
}
