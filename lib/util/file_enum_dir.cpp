#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "qlibc/error.h"
#include "qlibc/file.h"
#include "raii.h"

extern "C" int QLIBCFileEnumDir(const char *dir, const char *pattern, SzList **list, int flags)
{
	if (!dir || !list || !*list || flags < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueDir d(opendir(dir));
	if (!d) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	const int kinds = flags & (QLIBC_FILE_MATCH_DIR | QLIBC_FILE_MATCH_REGULAR);
	const bool wantDirs = kinds == 0 || (kinds & QLIBC_FILE_MATCH_DIR);
	const bool wantFiles = kinds == 0 || (kinds & QLIBC_FILE_MATCH_REGULAR);
	struct dirent *ent;
	while ((ent = readdir(d.get())) != nullptr) {
		if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0)
			continue;
		// Relative to the open directory, links followed: no joined path to overflow.
		struct stat st;
		if (fstatat(dirfd(d.get()), ent->d_name, &st, 0) != 0)
			continue;
		bool keep = (S_ISDIR(st.st_mode) && wantDirs) || (S_ISREG(st.st_mode) && wantFiles);
		if (!keep)
			continue;
		if (pattern && !QLIBCFileLineMatch(ent->d_name, pattern, flags))
			continue;
		// A name that cannot be added is left out; the listing goes on.
		QLIBCSzListPush(list, ent->d_name);
	}
	return (*list)->count;
}
