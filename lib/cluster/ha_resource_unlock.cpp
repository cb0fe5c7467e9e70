/*
 * Unlocks and closes a held lock file, then nulls *handle; it returns -1 only when there is no
 * handle.
 */
#include <sys/file.h>

#include "ha_internal.h"

extern "C" int HAResourceUnlock(FILE **handle)
{
	if (!handle || !*handle)
		return -1;
	if (flock(fileno(*handle), LOCK_UN) != 0)
		HA_LOG(ERROR, "ha_resource_lock", "failed to unlock, errno=%m");
	fclose(*handle);
	*handle = nullptr;
	return 0;
}
