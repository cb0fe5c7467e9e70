#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "qlibc/error.h"
#include "qlibc/file.h"

extern "C" int QLIBCFileCheckDir(const char *path)
{
	if (!path || strlen(path) < 2 || path[0] != '/') {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	struct stat st;
	if (stat(path, &st) != 0) {
		// A missing path is an ordinary answer, not a failure.
		if (errno != ENOENT)
			QLIBC_ERR_RECORD(QLIBC_ERR_STAT);
		return 0;
	}
	return S_ISDIR(st.st_mode) ? 1 : 0;
}
