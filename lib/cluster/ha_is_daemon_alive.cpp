/*
 * 1 only when corosync and pacemaker are both alive; a mismatch between them is logged.
 */
#include "ha_internal.h"
#include "quorha/ha_running.h"

extern "C" int HAIsDaemonAlive(void)
{
	int c = HAIsCorosyncAlive();
	int p = HAIsPacemakerAlive();
	if (c != p)
		HA_LOG(ERROR, "ha", "ERROR. corosync:%d. pcmk:%d.", c, p);
	return c == 1 && p == 1 ? 1 : 0;
}
