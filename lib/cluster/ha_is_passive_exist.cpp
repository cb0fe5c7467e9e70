/*
 * 1 for BOTH_ONLINE or OTHER, 0 for NO_PASSIVE, -1 for any other cluster status.
 */
#include "quorha/ha_status.h"

extern "C" int HAIsPassiveExist(void)
{
	switch (HAClusterStatusGet()) {
	case HA_CLUSTER_STATUS_BOTH_ONLINE:
	case HA_CLUSTER_STATUS_OTHER:
		return 1;
	case HA_CLUSTER_STATUS_NO_PASSIVE:
		return 0;
	default:
		return -1;
	}
}
