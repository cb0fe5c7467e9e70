/* The cluster log, bounded formatting and the cluster's resource locks. */
#ifndef QUORHA_HA_LOG_H
#define QUORHA_HA_LOG_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resource locks: one lock file under "/tmp/ha/" each. */
typedef enum HAResourceLockType {
	HA_RESOURCE_LOCK_SPACE = 0,
	HA_RESOURCE_LOCK_HDINFOSET = 1,
	HA_RESOURCE_LOCK_MDINFOSET = 2,
	HA_RESOURCE_LOCK_IFINFOSET = 3,
	HA_RESOURCE_LOCK_NODEINFOSET = 4,
	HA_RESOURCE_LOCK_UPGRADE = 5,
	HA_RESOURCE_LOCK_QUORLOG_SEND = 6,
	HA_RESOURCE_LOCK_SPACE_CHECK_TASK = 7,
	HA_RESOURCE_LOCK_LOAD_OVERVIEW = 8,
	HA_RESOURCE_LOCK_LOAD_SPACE = 9,
	HA_RESOURCE_LOCK_CRM_OPERATION = 10,
	HA_RESOURCE_LOCK_DISK_INFO = 11,
	HA_RESOURCE_LOCK_HB_OPERATION = 12,
	HA_RESOURCE_LOCK_USER_ACTION_IMPACT_CONF = 13,
	HA_RESOURCE_LOCK_HOTSPARE_CONF = 14,
	HA_RESOURCE_LOCK_SWITCHOVER_CHECK = 15,
} HAResourceLockType;

#define HA_RESOURCE_LOCK_COUNT 16
#define HA_RESOURCE_LOCK_DIR "/tmp/ha/"

/* Opens the system log (LOG_PID | LOG_CONS, LOG_USER) and sends the message as given. */
void HALogPrint(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* snprintf into buf; the length written, or -1 when the text was cut or formatting failed. */
int HASnprintf(char *buf, int len, const char *format, ...) __attribute__((format(printf, 3, 4)));

/* The lock table's row of type, -1 for a type not in it. */
int HAResourceLockIndex(HAResourceLockType type);

/* Takes the lock with retries + 1 tries a second apart: 0 (*handle set) or -1 (*handle NULL). */
int HAResourceLock(FILE **handle, HAResourceLockType type, int retries);

/* Releases and closes *handle (set to NULL): 0, or -1 when there is nothing to unlock. */
int HAResourceUnlock(FILE **handle);

#ifdef __cplusplus
}
#endif

#endif
