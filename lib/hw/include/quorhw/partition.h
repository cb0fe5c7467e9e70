/* Partition geometry as the partition-table tool lists it. */
#ifndef QUORHW_PARTITION_H
#define QUORHW_PARTITION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUOR_SFDISK "/sbin/sfdisk"
#define QUOR_PARTITION_FAIL UINT64_MAX

/* Size in 512-byte sectors of partition n of disk ("sda" or "/dev/sda"), its
 * start sector and type id in *start and *type; QUOR_PARTITION_FAIL on failure
 * (outputs untouched). */
uint64_t RCPartitionConfigs(int n, const char *disk, uint64_t *start, int32_t *type);

#ifdef __cplusplus
}
#endif

#endif
