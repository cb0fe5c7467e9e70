/* Mounted file systems: what is mounted where, of which kind, with how much room;
 * mount points under a prefix; "mkdir -p" with owner and mode. */
#ifndef QUORSDK_FS_H
#define QUORSDK_FS_H

#include <stdint.h>

#include "qlibc/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum FSState {
	FS_STATE_NORMAL = 1,
	FS_STATE_READ_ONLY = 2, /* options begin with "ro" or contain "corrupt" */
} FSState;

/* Codes with no name (4, 13, 15, 16, 17, 21) are never produced by name. */
typedef enum FSType {
	FS_TYPE_VFAT = 0,
	FS_TYPE_EXT3 = 1, /* also ext2 and tmpfs, by statfs magic */
	FS_TYPE_EXT4 = 2,
	FS_TYPE_BTRFS = 3,
	FS_TYPE_NTFS = 5,
	FS_TYPE_CIFS = 6,
	FS_TYPE_HFSPLUS = 7,
	FS_TYPE_ISO9660 = 8,
	FS_TYPE_UDF = 9,
	FS_TYPE_GLUSTERFS = 10,
	FS_TYPE_UBIFS = 11,
	FS_TYPE_GVFS = 12,
	FS_TYPE_AUFS = 13,
	FS_TYPE_NFS = 14,
	FS_TYPE_EXFAT = 18,
	FS_TYPE_EXT2 = 19,
	FS_TYPE_RBKZVFS = 20,
	FS_TYPE_DEDUP = 22,
	FS_TYPE_MAX = 23,
} FSType;

typedef struct FS_INFO {
	char path[256];   /* the path asked for */
	char device[256]; /* the mount entry's source */
	uint64_t availBytes;
	uint64_t totalBytes;
	int32_t state;  /* FSState */
	int32_t fsType; /* FSType */
	uint64_t freeInodes;
	uint64_t totalInodes;
} FS_INFO;

/* Mount-point filter of QUORFSPathEnum. */
typedef struct FSPathFilter {
	const char *prefix; /* NULL: any mount point */
	int32_t want;       /* 0 all; bit 1 read-write mounts; bit 2 read-only mounts */
} FSPathFilter;

#define FS_PATH_WANT_RW 1
#define FS_PATH_WANT_RO 2

/* Records for each path of paths that is a mount point, in one array of
 * paths' length (NULL where not mounted) handed to *infos; the caller frees
 * each record with QUORFSInfoFree and the array with free. The number of
 * paths found, or -1 (*infos NULL). The first entry of the mount table at a
 * path gives its device, state and type name; the figures and the statfs
 * magic are those of the path now (the topmost of stacked mounts). Mounts of
 * an unknown kind are left out. */
int FSInfoGetAll(SzList *paths, FS_INFO ***infos);

/* 1 mounted (*info set, caller frees), 0 not a mount point (*info NULL), -1 error. */
int QUORFSInfoGet(const char *path, FS_INFO **info);
void QUORFSInfoFree(FS_INFO *info);

/* Available bytes of the file system holding path; 0 on any failure. */
uint64_t QUORFSGetFSAvailSize(const char *path);

/* Appends the mount points that pass filter (NULL: all) to *list; 0 or -1. */
int QUORFSPathEnum(const FSPathFilter *filter, SzList **list);

/* mkdir -p. stop (may be NULL) receives where the walk ended in path; replace
 * unlinks non-directories in the way; uid and gid -1 leave ownership; mode -1
 * is 0777 under the umask, any other mode is exact. 0 or -1 (errno set). */
int QUORFSMkdirP(const char *path, const char **stop, int replace, int uid, int gid, int mode);

#ifdef __cplusplus
}
#endif

#endif
