/* How far a node has brought up the cluster's resources. */
#ifndef QUORHA_HA_NODE_H
#define QUORHA_HA_NODE_H

#include <stdint.h>

#include "quorha/ha_status.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HANodeServiceState;
enum {
	HA_NODE_SERVICE_NOT_AVAILABLE = 0, /* no running cluster, node not online, or no host name */
	HA_NODE_SERVICE_END = 1,           /* DUMMY_END runs on the node */
	HA_NODE_SERVICE_ALL = 2,           /* CONF_SYNC, INFO_SET, CHECKPOINT_LAST and DRBD run on it */
	HA_NODE_SERVICE_ONLINE = 3,        /* online without those */
	HA_NODE_SERVICE_START = 4,         /* DUMMY_START runs on it */
	HA_NODE_SERVICE_SAFE_MODE = 5      /* the cluster is in safe mode */
};

HANodeServiceState HANodeServiceStateGet(HANodeType type);
/* HANodeServiceStateGet(1) under the storage workers' priority boost. */
HANodeServiceState HANodeServiceStateGetLocal(void);

#ifdef __cplusplus
}
#endif

#endif
