#include "qlibc/trust.h"

extern "C" int QLIBCTrustFileStat(const struct stat *st)
{
	// A second name could be another user's way back to the file (or root's file
	// somewhere else handed to us under a /tmp name).
	return st && S_ISREG(st->st_mode) && st->st_uid == 0 && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
	       st->st_nlink == 1;
}
