/*
 * Turns a disk's smart_info debug value, a run of ";"-separated "#a, b, c, d" entries, into a
 * linked list of SmartInfoDebug nodes in entry order. The exported reader fetches the value, and
 * the parser copies it, splits it and builds one node per entry, freeing every node built so far
 * if an allocation fails.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../../util/raii.h"
#include "disk_status_debug_internal.h"
#include "qlibc/error.h"
#include "qlibc/str.h"
#include "quorhw/disk_attr.h"
#include "quorhw/smart_read.h"

namespace {

struct ListDeleter {
	void operator()(SmartInfoDebug *list) const { SmartInfoDebugListFree(list); }
};

// A node of one "#a, b, c, d" entry; fields the entry lacks are empty. NULL
// when memory runs out.
SmartInfoDebug *NodeOfEntry(const char *entry)
{
	char fields[4][32] = {};
	// Fields stop at commas and are cut to 31 characters. An entry that does not start with "#"
	// leaves all four fields empty.
	sscanf(entry, "#%31[^,], %31[^,], %31[^,], %31[^,]", fields[0], fields[1], fields[2], fields[3]);
	auto *node = static_cast<SmartInfoDebug *>(calloc(1, sizeof(SmartInfoDebug)));
	if (!node)
		return nullptr;
	node->szField2 = strdup(fields[0]);
	node->szField3 = strdup(fields[1]);
	node->szField4 = strdup(fields[2]);
	node->szField6 = strdup(fields[3]);
	if (!node->szField2 || !node->szField3 || !node->szField4 || !node->szField6) {
		// next is zero from calloc, so only this node is freed.
		SmartInfoDebugListFree(node);
		return nullptr;
	}
	return node;
}

} // namespace

int quorhw::disk::StatusDebugSmartInfoParse(const char *value, SmartInfoDebug **ppList)
{
	// Splitting writes into the text, so a copy is cut rather than the caller's value.
	qlibc::UniqueMalloc<char> text(strdup(value));
	if (!text) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	std::unique_ptr<SmartInfoDebug, ListDeleter> list;
	SmartInfoDebug **tail = nullptr;
	char *cursor = text.get();
	while (char *entry = QLIBCStrSepNonEmpty(&cursor, ";")) {
		SmartInfoDebug *node = NodeOfEntry(entry);
		if (!node) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
			// Returning here destroys the list and every node already linked, and *ppList is not
			// touched.
			return -1;
		}
		if (!list) {
			list.reset(node);
		} else {
			*tail = node;
		}
		// tail always points at the last node's next field, so each append takes constant time.
		tail = &node->next;
	}
	*ppList = list.release();
	return 1;
}

extern "C" int QUORDiskStatusDebugSmartInfoGet(const char *szDiskPath, SmartInfoDebug **ppList)
{
	if (!szDiskPath || !ppList) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	char value[QUOR_DISK_STATUS_DEBUG_VALUE_LEN] = {};
	int ret = QUORDiskStatusDebugGet(szDiskPath, SZK_DISK_DEBUG_SMART_INFO, value);
	// Lookup results 0 and -1 are passed through, and *ppList is left untouched.
	if (ret != 1)
		return ret;
	return quorhw::disk::StatusDebugSmartInfoParse(value, ppList);
}
