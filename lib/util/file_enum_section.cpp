/*
 * Collects the section names of a settings file into the caller's list and returns the list's
 * count, or -1 on bad input, open or push failure. Each header line is copied, trimmed of space,
 * and the name taken between its first "[" and its last "]".
 */
#include <cstdio>
#include <cstring>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/str.h"
#include "qlibc/szlist.h"
#include "raii.h"

extern "C" int QLIBCFileEnumSection(const char *path, SzList **names)
{
	using namespace qlibc::kv;
	if (!path || !names || !*names) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	LineReader reader(fp.get());
	while (reader.Next()) {
		const char *line = reader.Data();
		size_t n = reader.Size();
		// A line longer than an int can hold is skipped.
		if (n > 0x7fffffff || !QLIBCFileIsSectionHeader(line, static_cast<int>(n)))
			continue;
		// Header lines go through a fixed 1024-byte line buffer.
		if (n >= 1024)
			return -1;
		char buf[1024];
		memcpy(buf, line, n);
		buf[n] = '\0';
		QLIBCStrTrimSpace(buf, nullptr);
		char *open = strchr(buf, '[');
		char *close = strrchr(buf, ']');
		if (!open || !close || close <= open)
			continue;
		*close = '\0';
		if (QLIBCSzListPush(names, open + 1) < 0)
			return -1;
	}
	// The count includes any names the list held before the call.
	return (*names)->count;
}
