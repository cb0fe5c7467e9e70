/* Disk records, disk lists, disk-name parsing and the disk enumeration with its cache. */
#ifndef QUORHW_DISK_INFO_H
#define QUORHW_DISK_INFO_H

#include <stdint.h>

#include "qlibc/szlist.h"
#include "quorhw/disk_port.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copy of the enumeration kept while brelmd runs: EnumDetailRecords, no header. */
#define SZF_ENUM_DETAIL_LIST "/tmp/enumlist_det"

#define QUOR_DISK_NAME_SIZE 16
#define QUOR_DISK_PATH_SIZE 128
#define QUOR_DISK_MODEL_SIZE 128

/* The parsed kernel name of a disk. */
typedef struct DiskPathInfo {
	int32_t index;     /* 1-based number within its kind (sda 1, sdaa 27, sysd2 2, nvc: ATA port) */
	int32_t container; /* DiskContainer bit of its port type (1 when the type has none) */
	int32_t unit;      /* expansion unit number (a 1, b 2, ...), else 0 */
	int32_t partition; /* 0 whole disk, -1 when the name cannot be scanned */
	int32_t slot;      /* PCI slot of an M.2 SATA device, else -1 */
} DiskPathInfo;

/* One disk; holds no pointers, release with QUORDiskInfoFree. */
typedef struct DiskInfo {
	DiskPathInfo path_info;
	char name[QUOR_DISK_NAME_SIZE];   /* sda: no "/dev/", no partition */
	char path[QUOR_DISK_PATH_SIZE];   /* /dev/sda */
	char model[QUOR_DISK_MODEL_SIZE]; /* trimmed sysfs model, empty when unreadable */
	uint64_t size;                    /* bytes */
	int32_t temperature;              /* Celsius, -1 no source answered, 0 not read */
	int32_t secure_erasing;           /* 1 while a secure erase runs */
	int32_t logical_block_size;       /* bytes, 0 when not read */
} DiskInfo;

/* A list is known by its first node; NULL is the empty list. The list owns
 * its nodes and records: release it with QUORDiskInfoListFree. */
typedef struct DiskInfoList {
	DiskInfo *info;
	struct DiskInfoList *next;
} DiskInfoList;

/* Non-zero: unlink and release the node. */
typedef int (*DiskInfoListRejectFn)(DiskInfoList *node);

/* Port types to enumerate as DiskContainer bits; NULL filter or NULL mask: all. */
typedef struct DiskEnumFilter {
	const uint32_t *mask;
} DiskEnumFilter;

/* One sleeping disk: the node is followed by its device path text. */
typedef struct DiskEnumSleepNode {
	struct DiskEnumSleepNode *next;
	char path[];
} DiskEnumSleepNode;

/* Disks whose temperature must not be read (it would wake them). */
typedef struct DiskEnumSleepInfo {
	int32_t all_sleeping; /* 1: read no temperature at all */
	DiskEnumSleepNode *eunit_sleeping;
	DiskEnumSleepNode *usb_sleeping;
} DiskEnumSleepInfo;

/* EnumDetailRecord of SZF_ENUM_DETAIL_LIST: 312 bytes, integers little-endian,
 * texts NUL-padded. secure_erasing is not stored; the padding is written as
 * zeros and ignored when read. */
#define QUOR_ENUM_DETAIL_RECORD_SIZE 312
#define QUOR_ENUM_DETAIL_OFF_INDEX 0                /* int32 */
#define QUOR_ENUM_DETAIL_OFF_SLOT 4                 /* int32 */
#define QUOR_ENUM_DETAIL_OFF_CONTAINER 8            /* uint32 DiskContainer bit */
#define QUOR_ENUM_DETAIL_OFF_UNIT 12                /* int32 */
#define QUOR_ENUM_DETAIL_OFF_PARTITION 16           /* int32 */
#define QUOR_ENUM_DETAIL_OFF_NAME 20                /* char[16] */
#define QUOR_ENUM_DETAIL_OFF_PATH 36                /* char[128] */
#define QUOR_ENUM_DETAIL_OFF_MODEL 164              /* char[128] */
#define QUOR_ENUM_DETAIL_OFF_PAD 292                /* 4 zero bytes */
#define QUOR_ENUM_DETAIL_OFF_SIZE 296               /* uint64 */
#define QUOR_ENUM_DETAIL_OFF_TEMPERATURE 304        /* int32 */
#define QUOR_ENUM_DETAIL_OFF_LOGICAL_BLOCK_SIZE 308 /* int32 */

/* ---- records and lists ---- */

/* Appends one node taking info at the tail; nothing when head or info is NULL
 * or the node cannot be allocated (info stays the caller's then). */
void QUORDiskInfoListPush(DiskInfoList **head, DiskInfo *info);
/* Releases every node and its record; NULL allowed. */
void QUORDiskInfoListFree(DiskInfoList *head);
/* Drops (and releases) the nodes the test rejects; number of nodes kept. */
int QUORDiskInfoListFilter(DiskInfoList **head, DiskInfoListRejectFn reject);
void QUORDiskInfoFree(DiskInfo *info);

/* 1 with a new record in *out, -1. */
int QUORDiskInfoGet(const char *szDisk, DiskInfo **out);
/* 0 with *out filled, -1 with *out untouched. */
int QUORDiskPathParse(const char *szDisk, DiskPathInfo *out);
/* M.2 SATA device: the ATA port number and the PCI slot of its card; 0, -1. */
int QUORDiskIndexAndSlotGet(const char *szDisk, int *index, int *slot);
/* Partition number (0 for a whole disk) with the base name in szBase (len
 * bytes, at least 2; a name that does not fit fails); -1. */
int QUORDiskPartitionNumGet(const char *szName, char *szBase, int len);

/* ---- enumeration ---- */

/* Live enumeration of the port types the filter selects (order 1, 3, 7, 4, 2,
 * 11); number of disks with the list in *list (NULL when none), or -1 with
 * *list untouched. */
int DiskInfoEnum(const DiskEnumFilter *filter, DiskInfoList **list);
/* As DiskInfoEnum, from SZF_ENUM_DETAIL_LIST while brelmd runs and the file
 * is trusted (regular, root's, not group/other-writable). */
int QUORDiskInfoEnumCached(const DiskEnumFilter *filter, DiskInfoList **list);
/* Rewrites SZF_ENUM_DETAIL_LIST from a live enumeration: 0; -1 when the
 * enumeration fails; the number of disks when the file cannot be written
 * (the old file stays). */
int QUORDiskInfoEnumCacheSave(const DiskEnumSleepInfo *sleep);
/* Appends the disks of one port type to *list; number appended, or -1. */
int QUORDiskInfoEnumByPortType(DiskInfoList **list, DiskPortType type, const DiskEnumSleepInfo *sleep);
/* The disks a system may be installed on, in install order (unit, then
 * index), pushed onto *names; 0, -1. */
int QUORExternalDiskPortEnumSystemInstall(SzList **names);

#ifdef __cplusplus
}
#endif

#endif
