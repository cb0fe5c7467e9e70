/* Whether the cluster runs here, whether this node is active, and whether
 * the cluster manager's daemons are alive. */
#ifndef QUORHA_HA_RUNNING_H
#define QUORHA_HA_RUNNING_H

#ifdef __cplusplus
extern "C" {
#endif

int HAIsRunning(void);
int HAIsRunningWrapper(void);
int HAStubGetZero(void);
int HAIsRoleActive(void);
int HAIsCorosyncAlive(void);
int HAIsPacemakerAlive(void);
int HAIsDaemonAlive(void);

#ifdef __cplusplus
}
#endif

#endif
