/*
 * Writes an optional "[section]" line and then one formatted line per live table slot to stream.
 * Format, stream and line breaks are all checked before any output, so a rejected call writes
 * nothing.
 */
#include <cstdio>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"

extern "C" int QLIBCSzHash2File(FILE *stream, const char *section, SzHash *pairs, const char *format)
{
	using namespace qlibc::kv;
	if (!format)
		format = kDefaultFormat;
	if (!QLIBCFileCheckFormat(format)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	// Everything is checked before the first byte goes out.
	if (!stream || HasLineBreak(section) || TableHasLineBreak(pairs)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (section && fprintf(stream, "[%s]\n", section) < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		return -1;
	}
	if (!pairs)
		return 0;
	for (int i = 0; i < pairs->buckets; ++i) {
		const char *key = QLIBCSzHashSlotKey(pairs, i);
		if (!key)
			continue;
		const char *value = QLIBCSzHashSlotValue(pairs, i);
		// Slots go out in bucket order, not insertion order, and a missing value prints as an
		// empty string.
		if (fprintf(stream, format, key, value ? value : "") < 0) {
			QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
			return -1;
		}
	}
	return 0;
}
