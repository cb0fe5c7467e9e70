#include <fcntl.h>
#include <sys/stat.h>

#include "qlibc/trust.h"

extern "C" int QLIBCTrustFilePresentAt(int dir, const char *name)
{
	// A status of the name itself: a link is judged as a link, never followed.
	struct stat st;
	return name && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && QLIBCTrustFileStat(&st) ? 1 : 0;
}
