/*
 * Finds the first header naming section exactly and stores the lines below it into the caller's
 * hash. A missing section leaves the hash as it was and still returns its count; -1 only on bad
 * input, allocation, open or store failure.
 */
#include <cstdio>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "raii.h"

extern "C" int QLIBCFileGetSection(const char *path, const char *section, SzHash **hash)
{
	using namespace qlibc::kv;
	if (!path || !section || !hash || !*hash) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	UniqueSzList pair(QLIBCSzListAlloc(512));
	if (!pair) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	LineReader reader(fp.get());
	bool found = false;
	// The loop stops on the header itself, so the next read starts at the section's first line.
	while (!found && reader.Next()) {
		size_t n = reader.Size();
		found = n <= 0x7fffffff && QLIBCFileMatchSection(reader.Data(), static_cast<int>(n), section) == 1;
	}
	if (!found)
		return (*hash)->count;
	// The section runs to the next line that starts with "["; comment lines inside
	// it are read like any other line.
	while (reader.Next()) {
		const char *line = reader.Data();
		if (line[0] == '[')
			break;
		if (!StoreSepPair(line, pair, hash))
			return -1;
	}
	return (*hash)->count;
}
