/*
 * Returns 1 when deviceid contains 3726 or 3826; a null deviceid gives 0.
 */
#include <cstring>

#include "quorhw/ebox.h"

extern "C" int EBoxIs3xxx(const char *deviceid)
{
	return deviceid && (strstr(deviceid, "3726") || strstr(deviceid, "3826")) ? 1 : 0;
}
