#include "qlibc/trust.h"

extern "C" int QLIBCTrustDirStat(const struct stat *st)
{
	// Group write counts only when the group is not root's.
	return st && S_ISDIR(st->st_mode) && st->st_uid == 0 && (st->st_mode & S_IWOTH) == 0 &&
	       (st->st_gid == 0 || (st->st_mode & S_IWGRP) == 0);
}
