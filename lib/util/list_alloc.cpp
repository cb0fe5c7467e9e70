/*
 * Allocates a block of at least 512 bytes as an empty, unsorted list; NULL, with an out-of-memory
 * code recorded, when malloc fails.
 */
#include <cstdlib>

#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"

extern "C" SzList *QLIBCSzListAlloc(int size)
{
	if (size < QLIBC_SZLIST_MIN_SIZE)
		size = QLIBC_SZLIST_MIN_SIZE;
	auto *list = static_cast<SzList *>(malloc(static_cast<size_t>(size)));
	if (!list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	qlibc::szlist::InitEmpty(list, size);
	list->sortMode = QLIBC_SZLIST_UNSORTED;
	return list;
}
