/*
 * Joins the items, separator between them, into buf and returns the joined length; an empty list
 * gives 0 and an empty string.
 */
#include <cstring>

#include "list_internal.h"
#include "qlibc/error.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"

extern "C" int QLIBCSzListDump2Str(SzList *list, const char *separator, char *buf, int len)
{
	if (!list || !separator || !buf || len <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		QLOG(LOG_ERR, "Parameter error");
		return -1;
	}
	// Zeroing first keeps buf NUL-terminated after every copy, with no terminator written
	// separately.
	memset(buf, 0, static_cast<size_t>(len));
	const size_t seplen = strlen(separator);
	size_t total = 0;
	for (int32_t i = 0; i < list->count; ++i) {
		const char *item = qlibc::szlist::ItemStr(list, i);
		const size_t itemlen = strlen(item);
		// E.g. len 8, items "ab" and "cd", separator ", ": the second add is 4 against 6 left,
		// giving "ab, cd" and 6.
		const size_t add = itemlen + (i > 0 ? seplen : 0);
		// The joined text and its NUL must both fit.
		if (add >= static_cast<size_t>(len) - total) {
			QLIBC_ERR_RECORD(QLIBC_ERR_DUMP_TOO_SMALL);
			return -1;
		}
		if (i > 0 && seplen) {
			memcpy(buf + total, separator, seplen);
			total += seplen;
		}
		memcpy(buf + total, item, itemlen);
		total += itemlen;
	}
	return static_cast<int>(total);
}
