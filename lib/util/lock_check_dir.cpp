/*
 * Ensures each lock file in the thread's table exists as a regular file, creating any missing one
 * with mode 0444. An open failure ends the walk with -1, while a failed chmod is only logged.
 */
#include <cstdio>
#include <sys/stat.h>

#include "qlibc/error.h"
#include "qlibc/lock.h"
#include "qlibc/log.h"
#include "raii.h"

extern "C" int QLIBCFileLockCheckDir(void)
{
	for (const QLIBCFileLockEntry *e = QLIBCFileLockTableGet(); e->bit; ++e) {
		struct stat st;
		if (stat(e->path, &st) == 0 && S_ISREG(st.st_mode))
			continue;
		// The "e" mode sets close-on-exec on the created file.
		qlibc::UniqueFile fp(fopen(e->path, "we"));
		if (!fp) {
			QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
			return -1;
		}
		// Lock files are only ever opened read-only.
		if (fchmod(fileno(fp.get()), 0444) != 0)
			QLOG(LOG_ERR, "fchmod failed, %m");
	}
	return 0;
}
