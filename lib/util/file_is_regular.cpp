/*
 * 1 when path, links followed, is a regular file; else 0.
 */
#include <sys/stat.h>

#include "qlibc/file.h"

extern "C" int QLIBCFileIsRegular(const char *path)
{
	struct stat st;
	if (!path || stat(path, &st) != 0)
		return 0;
	return S_ISREG(st.st_mode) ? 1 : 0;
}
