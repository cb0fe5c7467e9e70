#include "qlibc/trust.h"

extern "C" int QLIBCTrustDirStat(const struct stat *st)
{
	return st && S_ISDIR(st->st_mode) && st->st_uid == 0 && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
