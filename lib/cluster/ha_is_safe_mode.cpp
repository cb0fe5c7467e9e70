/*
 * 1 when the cluster runs and the safe-mode path is a regular file; both checks run under raised
 * priority.
 */
#include "ha_internal.h"
#include "qlibc/file.h"
#include "quorha/ha_running.h"
#include "quorha/ha_status.h"

extern "C" int HAIsSafeMode(void)
{
	HAPriorityBoost boost;
	return HAIsRunning() == 1 && QLIBCFileIsRegular(HA_SAFEMODE_PATH) ? 1 : 0;
}
