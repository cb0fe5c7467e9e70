/*
 * Returns HAIsRunning's result unchanged.
 */
#include "quorha/ha_running.h"

extern "C" int HAIsRunningWrapper(void)
{
	return HAIsRunning();
}
