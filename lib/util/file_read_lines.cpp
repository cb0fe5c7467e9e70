/*
 * Appends each line of a file, line break kept, to the caller's list; 0 on success, -1 on bad
 * input, open, push or read failure.
 */
#include <cstdio>

#include "qlibc/error.h"
#include "qlibc/file.h"
#include "raii.h"

extern "C" int QLIBCFileReadLines(const char *path, SzList **list)
{
	if (!path || !list || !*list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	// Lines longer than the buffer arrive as several items.
	char buf[1024];
	while (fgets(buf, sizeof(buf), fp.get())) {
		if (QLIBCSzListPush(list, buf) < 0)
			return -1;
	}
	return ferror(fp.get()) ? -1 : 0;
}
