#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "ha_running_paths.h"
#include "qlibc/trust.h"
#include "quorha/ha_running.h"

extern "C" int HARoleActiveState(void)
{
	if (HAIsRunning() != 1)
		return 0;
	if (QLIBCTrustFilePresentAt(AT_FDCWD, HA_FLAG_ROLE_ACTIVE))
		return 1;
	// Only nothing at the name says passive; something refused there may
	// still be the active node's own flag gone wrong.
	struct stat st;
	int saved = errno;
	int state = lstat(HA_FLAG_ROLE_ACTIVE, &st) == 0 || errno != ENOENT ? -1 : 0;
	errno = saved;
	return state;
}
