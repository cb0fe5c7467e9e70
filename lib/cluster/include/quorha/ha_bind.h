/* Binding progress, the cluster's address files, line-file tools, the
 * interface list, the cluster tools' environment and the sync-log paths. */
#ifndef QUORHA_HA_BIND_H
#define QUORHA_HA_BIND_H

#include "quorha/ha_conf.h"
#include "quorha/ha_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Binding status file: keys BINDING and UNBINDING, decimal progress numbers. */
#define HA_BIND_STATUS_PATH "/tmp/.ha.status"
#define HA_BIND_KEY_BINDING "BINDING"
#define HA_BIND_KEY_UNBINDING "UNBINDING"
/* BINDING value of a finished binding. */
#define HA_BIND_PROGRESS_DONE 7
/* Present while the passive node binds. */
#define HA_PASSIVE_BINDING_PATH "/tmp/.ha_passive_is_binding"

/* The cluster's own addresses, one a line. */
#define HA_IP_LOCAL_PATH "/var/lib/ha//ip.local"
#define HA_IP_REMOTE_PATH "/var/lib/ha//ip.remote"

/* The cluster tools' environment. */
#define HA_ENV_SBIN_DIR "/var/packages/Pairguard/target/sbin:"
#define HA_ENV_USR_BIN_DIR "/var/packages/Pairguard/target/usr/bin:"
#define HA_ENV_PATH_TAIL ":/usr/local/bin"
#define HA_ENV_OCF_ROOT "/var/packages/Pairguard/target/lib/ocf/"

/* Sync-log kinds and path formats (host0's side left, host1's side right). */
#define HA_SYNC_LOG_KIND_HA 0
#define HA_SYNC_LOG_KIND_LOGSET 1
#define HA_SYNC_LOG_LEFT_FORMAT "/var/lib/ha/sync/%sleft.log"
#define HA_SYNC_LOG_RIGHT_FORMAT "/var/lib/ha/sync/%sright.log"

/* 0 with *progress, -1 failed (*progress 0). */
int HABindingProgressGet(int *progress);
int HABindingProgressSet(int progress);
int HAUnbindingProgressGet(int *progress);
int HAUnbindingProgressSet(int progress);
/* 1 the passive node is binding, else 0. */
int HAIsPassiveBinding(void);

/* 1 when a line of path, trimmed, equals text; else 0. */
int HAFileHasLine(const char *path, const char *text);
/* Takes the first line (line feed included, cut to len - 1) off path: 0 or -1. */
int HAFilePopFirstLine(const char *path, char *line, int len);
/* 1 when ip is one of the running cluster's addresses, else 0. */
int HAIsClusterIP(const char *ip);

/* Fills list (count must be HA_INTERFACE_COUNT) with the enabled interfaces:
 * the number filled, or -1 for bad arguments. */
int HAInterfaceListGet(HAInterface list[HA_INTERFACE_COUNT], int count);

/* PATH and OCF_ROOT for the cluster tools: 0 or -1. */
int HAEnvSet(void);

/* Path of a side's sync log (kind HA_SYNC_LOG_KIND_*): 0 or -1. */
int HASyncLogPathGet(HANodeType node, int kind, char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
