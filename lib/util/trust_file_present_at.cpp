#include <fcntl.h>
#include <sys/stat.h>

#include "qlibc/log.h"
#include "qlibc/trust.h"

extern "C" int QLIBCTrustFilePresentAt(int dir, const char *name)
{
	// A status of the name itself: a link is judged as a link, never followed.
	struct stat st;
	if (!name || fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return 0;
	if (!QLIBCTrustFileStat(&st)) {
		// Something is there, yet it reads as absent: that must show.
		QLOG(LOG_ERR, "%s is not root's own file, refused", name);
		return 0;
	}
	return 1;
}
