#include "qlibc/trust.h"

extern "C" int QLIBCTrustFileStat(const struct stat *st)
{
	// Group write is root's own under umask 002 when the group is root; any
	// other group's or others' write lets someone else change the file. A
	// second name could be another user's way back to the file (or root's file
	// somewhere else handed to us under a /tmp name).
	return st && S_ISREG(st->st_mode) && st->st_uid == 0 && (st->st_mode & S_IWOTH) == 0 &&
	       (st->st_gid == 0 || (st->st_mode & S_IWGRP) == 0) && st->st_nlink == 1;
}
