/* The whole-device flash layout: a flash whose driver behind /dev/mtd0 formats
 * the device into fixed blocks and divides it into eight partitions itself. */
#ifndef UPDATER_FLASH_MSYS_H
#define UPDATER_FLASH_MSYS_H

#include <stdint.h>

#include "quorhw/mtd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_MSYS_DEVICE "/dev/mtd0"
#define UPDT_MSYS_PARTITIONS 8
#define UPDT_MSYS_BLOCK_SIZE 0x4000u
/* Usable blocks; a plan needs fewer than UPDT_MSYS_BLOCKS + 1. */
#define UPDT_MSYS_BLOCKS 967u

/* The driver's requests on /dev/mtd0: layout query ('M', 26) fills eight
 * UPDTMSysLayoutPair; format ('M', 24) takes the block count itself as its
 * argument; partition ('M', 25) the address of eight 32-bit block counts. */
#define UPDT_MSYS_GET_LAYOUT 0x80044d1au
#define UPDT_MSYS_FORMAT 0x40044d18u
#define UPDT_MSYS_PARTITION 0x40044d19u

/* One partition as the layout query reports it. */
typedef struct UPDTMSysLayoutPair {
	uint32_t size;        /* bytes */
	uint32_t data_length; /* bytes */
} UPDTMSysLayoutPair;

#ifdef __cplusplus
static_assert(sizeof(UPDTMSysLayoutPair) == 8, "the driver fills 8-byte pairs");
static_assert(sizeof(UPDTMSysLayoutPair[UPDT_MSYS_PARTITIONS]) == 64, "the query fills 64 bytes");
#endif

/* Fills entries[0..7] from the layout query (name from gPatchInfo, flash_base
 * the sum of the sizes before); 8, or -1. */
int UPDTMSysGetPartitionInfo(FisDirectoryEntry *entries);
/* Plans gPatchInfo against entries taken by position; 0, or -1 (also when the
 * images need UPDT_MSYS_BLOCKS + 1 blocks or more). */
int UPDTMSysInitPatchInfo(const FisDirectoryEntry *entries, int count);
/* Formats /dev/mtd0 into UPDT_MSYS_BLOCKS blocks and partitions it with the
 * eight block counts; count must be 8. 0 or -1. */
int UPDTMSysFormat(const uint32_t *blocks, int count);
/* Writes the planned images, re-partitioning first when one does not fit
 * (then every partition is written, a missing image from its backup).
 * *repartitioned is set to 1 as soon as the format went through, also when
 * the partition request then fails. 0 or -1. */
int UPDTMSysDoPatch(const FisDirectoryEntry *entries, int count, int *repartitioned);
/* Writes every partition back from its backup, after reformatting to the old
 * sizes in entries when repartitioned is 1. 0 or -1. */
int UPDTMSysRollBack(const FisDirectoryEntry *entries, int count, int repartitioned);

#ifdef __cplusplus
}
#endif

#endif
