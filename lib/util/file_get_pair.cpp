/*
 * Stores every non-comment line of a settings file into the caller's hash through StoreSepPair and
 * returns the hash's count, or -1 when the file cannot be opened or a line cannot be stored.
 */
#include <cstdio>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "raii.h"

extern "C" int QLIBCFileGetPair(const char *path, SzHash **hash)
{
	using namespace qlibc::kv;
	if (!path || !hash || !*hash) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	UniqueSzList pair(QLIBCSzListAlloc(512));
	if (!pair)
		return -1;
	LineReader reader(fp.get());
	while (reader.Next()) {
		const char *line = reader.Data();
		if (IsComment(line))
			continue;
		if (!StoreSepPair(line, pair, hash))
			return -1;
	}
	return (*hash)->count;
}
