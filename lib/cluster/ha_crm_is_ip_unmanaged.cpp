/*
 * Returns 1 when the IP resource carries is-managed="false", by inverting HACrmIsManaged.
 */
#include "quorha/ha_crm.h"

extern "C" int HACrmIsIPUnmanaged(void)
{
	return HACrmIsManaged("IP") == 0 ? 1 : 0;
}
