/* MTD flash partitions and the boot loader's partition directory. */
#ifndef QUORHW_MTD_H
#define QUORHW_MTD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of the partition directory as stored on flash (256 bytes, machine
 * byte order). A first name byte of 0xFF (erased flash) ends the directory. */
typedef struct FisDirectoryEntry {
	char name[16];
	uint32_t flash_base;
	uint32_t mem_base;
	uint32_t size;
	uint32_t entry_point;
	uint32_t data_length;
	unsigned char rest[220]; /* carried as read */
} FisDirectoryEntry;

/* Argument of the driver's request that rewrites one directory entry (28 bytes). */
typedef struct FisEntryModify {
	char name[16]; /* at most 15 characters, NUL-padded */
	uint32_t start;
	uint32_t size;
	uint32_t data_length;
} FisEntryModify;

/* Argument of the driver's request that moves or resizes a partition (8 bytes). */
typedef struct MtdPartitionSize {
	uint32_t start;
	uint32_t size;
} MtdPartitionSize;

#ifdef __cplusplus
static_assert(sizeof(FisDirectoryEntry) == 256, "directory entry is 256 bytes on flash");
static_assert(sizeof(FisEntryModify) == 28, "the driver expects 28 bytes");
static_assert(sizeof(MtdPartitionSize) == 8, "the driver expects 8 bytes");
#endif

#define QUOR_MTD_FIS_ENTRY_SIZE 256
/* The appliance's MTD driver: set partition size ('M', 22) and modify a FIS entry ('M', 23). */
#define QUOR_MTD_SET_PARTITION_SIZE 0x40084d16u
#define QUOR_MTD_MODIFY_FIS_ENTRY 0x401c4d17u

/* Entries read from the directory device (buf NULL and size 0: count only);
 * the used bytes (entries x 256) in *used; -1 on failure (*used untouched). */
int QUORMTDGetPartitionInfo(const char *device, FisDirectoryEntry *buf, int size, int *used);
/* 0 with buf (len >= 32) holding the kernel's mtd_info_user, or -1. */
int QUORMTDGetDeviceInfo(const char *device, void *buf, int len);
/* The open descriptor, or the failed open's negative result. */
int QUORMTDOpenPartition(const char *device, int flags);
int QUORMTDModifyPartitionSize(const char *device, uint32_t start, uint32_t size);
int QUORMTDModifyFISEntry(const char *device, const FisEntryModify *entry);
/* lock 1 locks the whole device, anything else unlocks it; 0 or -1. */
int QUORMTDILock(const char *device, int lock);
int QUORMTDUnlock(const char *device);
int QUORMTDErasePartition(const char *device);
/* Erases [start, start + length) on fd (opened by the caller); path names it in messages. */
int QUORMTDErasePartitionRange(int fd, const char *device, uint32_t start, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
