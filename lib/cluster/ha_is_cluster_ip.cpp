/*
 * 1 when the cluster runs and ip is a whole line of the local or remote IP file.
 */
#include "quorha/ha_bind.h"
#include "quorha/ha_running.h"

extern "C" int HAIsClusterIP(const char *ip)
{
	if (!ip || HAIsRunning() != 1)
		return 0;
	return HAFileHasLine(HA_IP_LOCAL_PATH, ip) || HAFileHasLine(HA_IP_REMOTE_PATH, ip) ? 1 : 0;
}
