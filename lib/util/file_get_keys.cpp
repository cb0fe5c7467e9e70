/*
 * Reads lines split at separator into the caller's hash and returns the hash's count, or -1.
 * Comment lines and lines without a key or text after it are skipped. When keys lists any names,
 * only those keys are stored and reading stops once all have been found; otherwise every line is
 * stored.
 */
#include <cstdio>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/str.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "raii.h"

extern "C" int QLIBCFileGetKeys(const char *path, SzList *keys, SzHash **hash, const char *separator)
{
	using namespace qlibc::kv;
	if (!path || !hash || !*hash || !separator) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	UniqueSzList wanted(QLIBCSzListAlloc(512));
	if (!wanted) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	if (keys) {
		// The list is handed over by address to QLIBCSzListOr and owned again from whatever
		// pointer it leaves, even on failure.
		SzList *list = wanted.release();
		SzList *merged = QLIBCSzListOr(&list, keys, 0);
		wanted.reset(list);
		if (!merged) {
			QLOG(LOG_ERR, "QLIBCSzListOr() failed!! quorerr=[0x%04X]", QLIBCErrorGet());
			return -1;
		}
	}
	// With wanted keys, each is taken from its first line and then crossed off.
	const bool filter = wanted->count > 0;
	LineReader reader(fp.get());
	while (reader.Next()) {
		char *line = reader.Data();
		if (IsComment(line))
			continue;
		char *cursor = line;
		char *key = QLIBCStrSepNonEmpty(&cursor, separator);
		if (!key || !*key || !cursor)
			continue;
		char *value = cursor;
		QLIBCStrTrimSpace(key, nullptr);
		QLIBCStrTrimSpace(value, nullptr);
		if (!filter) {
			QLIBCSzHashSetValue(hash, key, value);
			continue;
		}
		int index = QLIBCSzListFind(wanted.get(), key);
		if (index < 0)
			continue;
		QLIBCSzHashSetValue(hash, key, value);
		QLIBCSzListRemove(wanted.get(), index);
		if (wanted->count == 0)
			break;
	}
	// The count covers the whole hash, entries from before the call included.
	return (*hash)->count;
}
