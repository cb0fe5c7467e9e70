/*
 * 1 when pacemaker's pid file names a live process, else 0.
 */
#include "ha_running_paths.h"
#include "qlibc/proc.h"
#include "quorha/ha_running.h"

extern "C" int HAIsPacemakerAlive(void)
{
	return QLIBCProcIsAliveByPidFile(HA_PACEMAKER_PID) == 1 ? 1 : 0;
}
