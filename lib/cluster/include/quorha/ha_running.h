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
/* Like HAIsRoleActive, for callers that must not take a doubtful flag for
 * the passive role: 1 the cluster runs and this node is active, 0 the cluster
 * does not run or no role flag is there, -1 the cluster runs and something
 * that fails the trust rule (qlibc/trust.h) stands at the flag's name (logged). */
int HARoleActiveState(void);
int HAIsCorosyncAlive(void);
int HAIsPacemakerAlive(void);
int HAIsDaemonAlive(void);

#ifdef __cplusplus
}
#endif

#endif
