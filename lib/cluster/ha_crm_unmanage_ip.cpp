/*
 * Logs, then turns management of the IP resource off through HACrmSetManaged.
 */
#include "ha_internal.h"
#include "quorha/ha_crm.h"

extern "C" int HACrmUnmanageIP(void)
{
	HA_LOG(NOTICE, "libcrm", "HA crm unmanage IP");
	return HACrmSetManaged(0);
}
