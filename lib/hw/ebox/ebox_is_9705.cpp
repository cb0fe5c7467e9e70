/*
 * Returns 1 when deviceid contains 9705; a null deviceid gives 0.
 */
#include <cstring>

#include "quorhw/ebox.h"

extern "C" int EBoxIs9705(const char *deviceid)
{
	return deviceid && strstr(deviceid, "9705") ? 1 : 0;
}
