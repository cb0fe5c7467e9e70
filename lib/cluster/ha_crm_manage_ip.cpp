/*
 * Logs the request, then has the IP resource managed again through HACrmSetManaged(1).
 */
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmManageIP(void)
{
	HA_LOG(NOTICE, "libcrm", "HA crm manage IP");
	return HACrmSetManaged(1);
}
