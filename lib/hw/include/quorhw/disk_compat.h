/* Disk compatibility: the per-model JSON database that says from which system
 * build on a disk model and firmware is supported, the newest firmware it
 * lists, and the name of the place (host model or expansion unit) of a disk. */
#ifndef QUORHW_DISK_COMPAT_H
#define QUORHW_DISK_COMPAT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/* Installed databases: directory + name + "_v7.db". */
#define SZD_DISK_COMPATIBILITY "/var/lib/disk-compatibility/"
#define SZ_DISK_COMPATIBILITY_DB_SUFFIX "_v7.db"
/* The installed system's version keys "base" and "nano". */
#define SZF_DISK_COMPATIBILITY_VERSION "/etc.defaults/VERSION"

/* Keys of the database. */
#define SZK_DISK_COMPATIBILITY_INFO "disk_compatbility_info"
#define SZK_DISK_COMPATIBILITY_INTERVAL "compatibility_interval"
#define SZK_DISK_COMPATIBILITY "compatibility"
#define SZK_DISK_COMPATIBILITY_ZMS_VER "zms_ver"
#define SZK_DISK_COMPATIBILITY_FW_BUILD "fw_buildnumber"
#define SZK_DISK_COMPATIBILITY_FIRM_BIN "firm_bin"
#define SZK_DISK_COMPATIBILITY_DEFAULT_FW "default"

/* A database larger than this is refused as malformed. */
#define QUOR_DISK_COMPATIBILITY_DB_MAX_SIZE (32L * 1024 * 1024)

typedef enum DiskCompatibilityResult {
	DISK_COMPATIBILITY_ERROR = 0,
	DISK_COMPATIBILITY_SUPPORT = 1,
	DISK_COMPATIBILITY_UNVERIFIED = 2,	/* also an unknown text or a model not listed */
	DISK_COMPATIBILITY_NOT_SUPPORT = 3,
	DISK_COMPATIBILITY_NOT_EVALUATED = 4,	/* no support on this system and not forced */
	DISK_COMPATIBILITY_NOT_SUPPORT_QUORVANE = 5,	/* not_support on a maker-branded disk */
} DiskCompatibilityResult;

#define QUOR_DISK_LATEST_FIRMWARE_SIZE 64

typedef struct DiskLatestFirmware {
	char firmware[QUOR_DISK_LATEST_FIRMWARE_SIZE];	/* the firmware key */
	char firm_bin[QUOR_DISK_LATEST_FIRMWARE_SIZE];	/* the image's file name */
	int32_t fw_buildnumber;
	int32_t reserved1;	/* 0 */
	int32_t reserved2;	/* 0 */
} DiskLatestFirmware;

#ifdef __cplusplus
static_assert(sizeof(DiskLatestFirmware) == 140, "two texts and three words");
static_assert(offsetof(DiskLatestFirmware, fw_buildnumber) == 128, "build after the texts");
#endif

/* The disk's compatibility with system build.nano (see DiskCompatibilityResult). */
DiskCompatibilityResult QUORDiskCompatibilityGet(const char *szDiskPath, int build, int nano, int force);
/* The same for the installed system's build and nano; 0 when they cannot be read. */
DiskCompatibilityResult QUORDiskCompatibilityGetInstalled(const char *szDiskPath, int force);

/* The newest firmware listed for a disk model in the database at szDbPath:
 * 1 found (filled), 0 model or firmware not listed, -1 unreadable database or
 * no "firm_bin". */
int QUORDiskLatestFirmwareGet(const char *szModel, const char *szDbPath, DiskLatestFirmware *pFirmware);

/* The database path of a disk in SZD_DISK_COMPATIBILITY; 0 or -1. */
int QUORDiskCompatibilityDbPathGet(const char *szDiskPath, char *szPath, int cbPath);
/* The same in szDir (ending in "/"); 0 or -1. */
int QUORDiskCompatibilityDbPathBuild(const char *szDiskPath, const char *szDir, char *szPath, int cbPath);

/* The verdict (0-3) of a firmware object for the version text "build.nano"
 * in *pVerdict; 0, or -1 when the object has no usable timeline. */
int QUORDiskCompatibilityTimelineGet(struct json_object *pFirmware, const char *szVersion, int *pVerdict);
/* The installed system's build ("base") and nano; 0 or -1. */
int QUORDiskCompatibilityVersionGet(int *pBuild, int *pNano);

/* The value of key printed as text into szBuf (cut to cbBuf); 0 or -1. */
int QUORJsonStringGet(struct json_object *pObj, const char *szKey, char *szBuf, int cbBuf);
/* The array under key (borrowed from pObj) in *ppArray; 0, or -1 when the key is
 * missing or its value is not an array. */
int QUORJsonArrayGet(struct json_object *pObj, const char *szKey, struct json_object **ppArray);

/* The disk's place: an expansion-unit disk's unit name ("Enclosure-N" when it
 * cannot be read); any other disk's host model (upnpmodelname) with withHost
 * set, else szBuf untouched. 0 or -1. */
int QUORDiskLocateHostGet(const char *szDiskPath, char *szBuf, int cbBuf, int withHost);
/* The same, with the unit name looked up by QUORDiskEBoxNameLookup. */
int QUORDiskLocateHostNameGet(const char *szDiskPath, char *szBuf, int cbBuf, int withHost);

#ifdef __cplusplus
}
#endif

#endif
