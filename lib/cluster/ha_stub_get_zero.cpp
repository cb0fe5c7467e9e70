/*
 * Returns 0 and does nothing else.
 */
#include "quorha/ha_running.h"

extern "C" int HAStubGetZero(void)
{
	return 0;
}
