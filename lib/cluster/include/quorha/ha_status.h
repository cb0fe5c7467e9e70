/* How the two cluster nodes stand: the node status file, node and cluster
 * status, the passive-node and safe-mode tests. */
#ifndef QUORHA_HA_STATUS_H
#define QUORHA_HA_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HA_SAFEMODE_PATH "/var/lib/ha/ha.safemode.info"
#define HA_NODE_STATUS_PATH "/tmp/ha/ha_node_status"

/* State words found in a node's line of the node status file. */
typedef uint32_t HANodeCrmBits;
enum {
	HA_NODE_CRM_UNCLEAN = 0x02,
	HA_NODE_CRM_ONLINE = 0x04,
	HA_NODE_CRM_OFFLINE = 0x08,
	HA_NODE_CRM_STANDBY = 0x10,
	HA_NODE_CRM_ONFAIL = 0x20,
	HA_NODE_CRM_PENDING = 0x40
};

typedef int32_t HANodeType;
enum {
	HA_NODE_LOCAL = 1,
	HA_NODE_REMOTE = 2,
	HA_NODE_HOST0 = 3,
	HA_NODE_HOST1 = 4
};

typedef int32_t HANodeStatus;
enum {
	HA_NODE_STATUS_UNKNOWN = 0,
	HA_NODE_STATUS_STANDALONE = 1,
	HA_NODE_STATUS_NONE = 2,
	HA_NODE_STATUS_ONLINE = 3,
	HA_NODE_STATUS_WARNING_ONLINE = 4,
	HA_NODE_STATUS_WARNING_OFFLINE = 5,
	HA_NODE_STATUS_OFFLINE = 6,
	HA_NODE_STATUS_ERROR = 7
};

typedef int32_t HAClusterStatus;
enum {
	HA_CLUSTER_STATUS_BOTH_ONLINE = 1,
	HA_CLUSTER_STATUS_OTHER = 2,
	HA_CLUSTER_STATUS_NODE_ERROR = 3,
	HA_CLUSTER_STATUS_NOT_RUNNING = 4,
	HA_CLUSTER_STATUS_NO_PASSIVE = 5
};

int HAIsSafeMode(void);
HANodeCrmBits HANodeCrmStatusGet(const char *name);
HANodeStatus HANodeStatusGet(HANodeType type);
const char *HANodeStatusName(HANodeStatus status);
HAClusterStatus HAClusterStatusGet(void);
int HAIsPassiveExist(void);
int HANodeHostGet(HANodeType type, char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
