/*
 * Appends text and one line break to the file at path and flushes it to disk before closing: 0 on
 * success, -1 with a recorded error code.
 */
#include <cstdio>
#include <unistd.h>

#include "qlibc/error.h"

extern "C" int QLIBCErrorLogSet(const char *path, const char *text)
{
	if (!path || !text) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	FILE *fp = fopen(path, "a+e");
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	// Text, never a format: callers pass user-visible messages.
	if (fputs(text, fp) < 0 || fputs("\n", fp) < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		fclose(fp);
		return -1;
	}
	fflush(fp);
	fsync(fileno(fp));
	fclose(fp);
	return 0;
}
