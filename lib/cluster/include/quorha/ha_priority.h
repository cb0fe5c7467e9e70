/* Priority boost of the web API's storage workers while they read cluster settings. */
#ifndef QUORHA_HA_PRIORITY_H
#define QUORHA_HA_PRIORITY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An OOM value that was not read and is not to be written. */
#define HA_PRIORITY_UNSET INT32_MIN

/* Boosted settings. */
#define HA_PRIORITY_BOOST_NICE (-15)
#define HA_PRIORITY_BOOST_IOPRIO 8192
#define HA_PRIORITY_BOOST_OOM_SCORE_ADJ (-900)
#define HA_PRIORITY_BOOST_OOM_ADJ (-13)

/* 1 when the calling process is a storage worker and the cluster runs, else 0. */
int HACheckIfChangePriority(void);

/* Reads nice, I/O priority and one OOM value of the calling process: 1, or 0 on failure. */
int HAGetPriority(int *nice, int *ioprio, int *oom_score_adj, int *oom_adj);

/* Applies the settings; an I/O priority 0 stays class none (it follows the nice
 * value), another one without a class is set best-effort, an OOM value
 * HA_PRIORITY_UNSET is skipped. 0, or -1 when no OOM value was written. */
int HASetPriority(int nice, int ioprio, int oom_score_adj, int oom_adj);

#ifdef __cplusplus
}
#endif

#endif
