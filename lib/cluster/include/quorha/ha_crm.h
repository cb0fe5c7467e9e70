/* The cluster manager: queries of its information base, resource locations,
 * the address resource, location constraints and the node operations. */
#ifndef QUORHA_HA_CRM_H
#define QUORHA_HA_CRM_H

#include <stdint.h>

#include "quorha/ha_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The cluster manager's tools and the address resource agent. */
#define HA_CRM_CIBADMIN_PATH "/var/packages/Pairguard/target/usr/bin/cibadmin"
#define HA_CRM_CRM_PATH "/var/packages/Pairguard/target/usr/bin/crm"
#define HA_CRM_RESOURCE_PATH "/var/packages/Pairguard/target/usr/bin/crm_resource"
#define HA_CRM_NODE_PATH "/var/packages/Pairguard/target/usr/bin/crm_node"
#define HA_CRM_COROSYNC_OBJCTL_PATH "/var/packages/Pairguard/target/usr/bin/corosync-objctl"
#define HA_CRM_IPADDR_AGENT_PATH "/var/packages/Pairguard/target/lib/ocf/resource.d/quorvane/IPaddr2"
/* OCF_ROOT while the agent runs. */
#define HA_CRM_OCF_ROOT "/var/packages/Pairguard/target/lib/ocf"

/* Flag file present while the address resource is restarted. */
#define HA_CRM_SKIP_CHANGE_HOSTNAME_PATH "/tmp/ha/skip_change_ha_hostname"
/* Marker of a standby that did not complete, followed by "-" and the host name. */
#define HA_CRM_STANDBY_FAILED_PATH "/var/lib/ha/ha_standby_failed"

/* Constraint ids are at most HA_CRM_ID_MAX - 1 characters. */
#define HA_CRM_ID_MAX 1024

/* Reason of a location constraint banning DUMMY_START from a node. */
typedef int32_t HAConstraintType;
enum {
	HA_CONSTRAINT_SYNC_DONE = 0,      /* "RULE_SYNC_DONE" */
	HA_CONSTRAINT_CONF_SYNC_DONE = 1, /* "RULE_CONF_SYNC_DONE" */
	HA_CONSTRAINT_SPACE_SYNC = 2,     /* "RULE_SPACE_SYNC" */
	HA_CONSTRAINT_SERV_FAIL = 3,      /* "RULE_SERV_FAIL" */
	HA_CONSTRAINT_MEMSIZE = 4,        /* "RULE_MEMSIZE" */
	HA_CONSTRAINT_PING_SERVER = 5,    /* "RULE_PING_SERVER" */
	HA_CONSTRAINT_STANDBY = 6,        /* "RULE_SB_<host name>" */
	HA_CONSTRAINT_VER_MISMATCH = 7,   /* "RULE_VER_MISMATCH" */
	HA_CONSTRAINT_TEMP = 8,           /* "RULE_TEMP" */
	HA_CONSTRAINT_COUNT = 9
};

/* Information-base queries: 1 or 0. */
int HACrmIsManaged(const char *resource);
int HACrmHasTargetRole(const char *resource);
int HACrmIsConstraintExist(const char *id);

/* Runs argv (argv[0] is the tool's path, NULL-terminated) and then check(name),
 * up to five times 3 seconds apart: 1 once check gives expected, 0 timed out. */
int HACrmRunAndWait(const char *name, int (*check)(const char *), int expected, char *const argv[]);

int HACrmNodeHasFailedOp(HANodeType node);
int HACrmIsNodeExist(HANodeType node);
/* Exit status of the cibadmin call. */
int HACrmAdminEpochIncrease(void);

/* 1 when resource runs on node (on any node for NULL), else 0. */
int HACrmResourceIsOnNode(const char *node, const char *resource);
int HACrmResourceIsRunning(const char *resource);

/* The address resource "IP". */
int HACrmSetManaged(int managed);
int HACrmIPAgentRun(int stop);
int HACrmIsIPUnmanaged(void);
int HACrmUnmanageIP(void);
int HACrmManageIP(void);
int HACrmRestartIP(void);
int HACrmCleanState(void);

int HACrmStubZero(void);
int HACrmStubFailure(void);
int HACrmStubFailure2(void);

/* Location constraints. */
int HACrmConstraintIdGet(char out[HA_CRM_ID_MAX], HAConstraintType type, const char *host);
int HACrmConstraintSet(int add, HANodeType node, HAConstraintType type);
int HACrmConstraintIsSet(HANodeType node, HAConstraintType type);
int HACrmNodeHasRule(HANodeType node);
int HACrmConstraintRemoveAll(HANodeType node);

/* Node operations; each blocks for its bounded wait. */
int HACrmNodeOnline(HANodeType node);
int HACrmStandby(HANodeType node);
int HACrmWaitResources(void);
int HAUnbindRemote(const char *text);

#ifdef __cplusplus
}
#endif

#endif
