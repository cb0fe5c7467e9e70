#include <cstring>

#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"

using namespace qlibc::szlist;

// Only the item's table entry comes back; its string stays readable until the block is repacked.
extern "C" const char *QLIBCSzListRemove(SzList *list, int index)
{
	if (!list || index < 0 || index >= list->count) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	const char *str = ItemStr(list, index);
	uint32_t *items = Items(list);
	memmove(items + index, items + index + 1, static_cast<size_t>(list->count - index - 1) * sizeof(uint32_t));
	--list->count;
	list->free += kItemSize;
	return str;
}
