#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"

using namespace qlibc::szlist;

// Repacks into a block of twice the size: strings of live items only, in item order.
extern "C" SzList *QLIBCSzListExpand(SzList *list)
{
	if (!list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	// Offsets and sizes are 32-bit: a block may not pass INT32_MAX bytes.
	if (list->size > INT32_MAX / 2) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	const int32_t newSize = list->size * 2;
	auto *grown = static_cast<SzList *>(malloc(static_cast<size_t>(newSize)));
	if (!grown) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	InitEmpty(grown, newSize);
	grown->count = list->count;
	grown->sortMode = list->sortMode;
	const uint32_t *from = Items(list);
	uint32_t *to = Items(grown);
	for (int32_t i = 0; i < list->count; ++i) {
		if (IsGap(from[i])) {
			to[i] = kGap;
			grown->free -= kItemSize;
			continue;
		}
		const char *s = At(list, from[i]);
		size_t len = strlen(s);
		to[i] = PlaceString(grown, s, len);
		grown->free -= static_cast<int32_t>(len) + 1 + kItemSize;
	}
	free(list);
	return grown;
}
