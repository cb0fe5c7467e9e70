/* Volumes: the storage manager's volume table, the kinds and roots of volume
 * paths, and the lists of volumes with their mount state and room. */
#ifndef QUORSDK_VOLUME_H
#define QUORSDK_VOLUME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The table the storage manager writes: one volume a line, six columns. */
#define QUOR_VOLUME_TABLE_PATH "/run/quorstorage/volumetab"

typedef enum VolumeStatus {
	VOLUME_STATUS_NORMAL = 1,
	VOLUME_STATUS_CRASHED = 2,     /* "crashed" */
	VOLUME_STATUS_NOT_SUPPORT = 3, /* "not_support" */
} VolumeStatus;

typedef enum VolumeTask {
	VOLUME_TASK_NONE = 1,
	VOLUME_TASK_BUILDING = 2, /* "building" */
} VolumeTask;

/* Single bits, so they serve as masks too. */
typedef enum VolumeLocation {
	VOLUME_LOCATION_INTERNAL = 1, /* "loc-internal" */
	VOLUME_LOCATION_EUNIT = 2,    /* "loc-eunit": on an expansion unit */
	VOLUME_LOCATION_USB = 4,      /* "loc-usb" */
	VOLUME_LOCATION_ESATA = 8,    /* "loc-esata" */
} VolumeLocation;

#define VOLUME_LOCATION_MASK_INTERNAL 0x3
#define VOLUME_LOCATION_MASK_EXTERNAL 0xC

typedef enum VolumeContainer {
	VOLUME_CONTAINER_CROSS = 1,    /* "cnr-cross" */
	VOLUME_CONTAINER_INTERNAL = 2, /* "cnr-internal" */
	VOLUME_CONTAINER_EUNIT = 4,    /* "cnr-eunit" */
	VOLUME_CONTAINER_OTHER = 8,    /* any other word */
} VolumeContainer;

/* Kind of a volume path, by its prefix. */
typedef enum VolumePathType {
	VOLUME_PATH_INTERNAL = 0x01, /* "/volume", also a snapshot root "/volumeN.snap_M" */
	VOLUME_PATH_X = 0x02,        /* "/volumeX" */
	VOLUME_PATH_USB = 0x04,      /* "/volumeUSB" */
	VOLUME_PATH_SATA = 0x08,     /* "/volumeSATA" */
	VOLUME_PATH_GLUSTER = 0x40,  /* "/volumeGluster" */
} VolumePathType;

/* One line of the volume table; the list owns its rows. */
typedef struct VolumeTableRow {
	char dev_path[128];
	char mount_point[128];
	int32_t status;    /* VolumeStatus */
	int32_t task;      /* VolumeTask */
	int32_t container; /* VolumeContainer */
	int32_t location;  /* VolumeLocation */
	struct VolumeTableRow *next;
} VolumeTableRow;

/* Verdicts of a table filter; any other value keeps the row. */
#define VOLUME_TABLE_FILTER_KEEP 0
#define VOLUME_TABLE_FILTER_DROP 1
#define VOLUME_TABLE_FILTER_STOP 2  /* keep the row, read no further */
#define VOLUME_TABLE_FILTER_ABORT 3 /* fail the whole enumeration */

typedef struct VolumeTableFilter {
	int (*callback)(VolumeTableRow *row, void *arg);
	void *arg;
} VolumeTableFilter;

typedef struct VolumePathInfo {
	int32_t vol_num;
	int32_t path_type; /* VolumePathType */
} VolumePathInfo;

typedef struct VolumeRoot {
	char root[128];
	int32_t path_type; /* VolumePathType; a snapshot root is internal */
} VolumeRoot;

/* One volume of a list; free a list with QUORVolumeMountVolInfoFree. */
typedef struct VolumeInfo {
	int32_t vol_num;
	int32_t path_type; /* VolumePathType */
	int32_t container; /* VolumeContainer */
	int32_t fs_type;   /* FSType, -1 when not mounted */
	char dev_path[32];
	int32_t mounted;
	char mount_path[32];
	uint64_t avail_bytes; /* 0 when not mounted */
	uint64_t total_bytes; /* 0 when not mounted */
	int32_t writable;     /* mounted, not crashed and not read-only */
	struct VolumeInfo *next;
} VolumeInfo;

/* Flags of the list builders. */
#define VOLUME_LIST_WITH_BRICK 0x1 /* also cluster-file-system bricks */
#define VOLUME_LIST_WITH_ATTR2 0x2 /* also volumes whose attribute has bit value 2 */

/* Rows that pass filter (mandatory) into *list, in the reverse of the table's
 * order; 0 or -1. A missing table returns 0 and leaves *list as it was. */
int QUORVolumeTableEnum(VolumeTableRow **list, VolumeTableFilter *filter);
void QUORVolumeTableFree(VolumeTableRow *list);
/* Keeps rows whose location shares a bit with *(int32_t *)arg. */
int QUORVolumeTableLocationFilter(VolumeTableRow *row, void *arg);

/* 1 parsed, 0 not a supported volume path, -1 bad arguments. */
int QUORVolumePathParse(const char *path, VolumePathInfo *info);
/* 0 found, -1 no root or bad arguments. */
int QUORVolumePathRootGet(const char *path, VolumeRoot *root);

/* Appends the volumes of rows to *list; 0 or -1 (*list untouched). */
int QUORVolumeInfoListGet(VolumeInfo **list, VolumeTableRow *rows, int first_only, int flags);
/* Internal volumes sorted by number, or NULL (none, or failure: see the error state). */
VolumeInfo *QUORVolumeMountVolInfoEnum(int first_only, int flags);
/* Volumes of the locations in mask: sorted internal ones, then external ones. */
VolumeInfo *QUORVolumeMountVolAllEnum(int first_only, int mask, int flags);
VolumeInfo *QUORVolumeMountVolInfoSort(VolumeInfo *list);
void QUORVolumeMountVolInfoFree(VolumeInfo *list);

/* The volume attribute of the volume holding path (1 when unset); 0 or -1. */
int QUORVolumeAttributeGet(const char *path, int32_t *attr);
/* 1 the volume holding path is a cluster-file-system brick, 0 not, negative on error. */
int QUORVolumeIsUsedByGlusterfs(const char *path);

/* The cluster-file-system package's settings and role. */
int QUORGlusterfsConfValueGet(const char *key, char *buf, int len);
int QUORGlusterfsRoleGet(void);
int QUORGlusterfsJoinedRoleGet(void);
int QUORGlusterfsIdGet(char *buf, int len);
int QUORGlusterfsRoleTest(int mask);
int QUORGlusterfsIsStorageNode(void);

#ifdef __cplusplus
}
#endif

#endif
