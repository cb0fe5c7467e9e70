/*
 * 1 when the cluster runs and the active-role flag is a trusted file.
 */
#include "ha_internal.h"
#include "ha_running_paths.h"
#include "quorha/ha_running.h"

extern "C" int HAIsRoleActive(void)
{
	return HAIsRunning() == 1 && HATmpFileIsTrusted(HA_FLAG_ROLE_ACTIVE) ? 1 : 0;
}
