/* Maker-branded drives, bundle SSDs and the drive-attribute database that
 * describes the bundle models. */
#ifndef QUORHW_DRIVE_BUNDLE_H
#define QUORHW_DRIVE_BUNDLE_H

#include <stdint.h>

#include "quorhw/disk_info.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/* The installed database, and the copy in /tmp that is read once it exists
 * (trusted only as root's own regular file that no one else may write). */
#define SZF_DRIVE_ATTRIBUTE_DB "/var/lib/drive_attribute/drive_attribute.db"
#define SZF_DRIVE_ATTRIBUTE_DB_TMP "/tmp/drive_attribute.db"
#define SZ_DRIVE_ATTRIBUTE_DB_NAME "drive_attribute.db"
/* A database larger than this counts as malformed. */
#define QUOR_DRIVE_ATTRIBUTE_DB_MAX_SIZE (32L * 1024 * 1024)

/* Keys of a model's entry. */
#define SZK_DRIVE_BUNDLE_IS_BUNDLE "is_bundle"
#define SZK_DRIVE_BUNDLE_RESERVE "bundle_reserve_1"
#define SZK_DRIVE_BUNDLE_BAD_BLOCK_THR "bad_block_cnt_thr"
#define SZK_DRIVE_BUNDLE_SMART_ATTRS "bundle_smart_attrs"
#define SZK_DRIVE_BUNDLE_AVG_ERASE_COUNT "avg_erase_count"
#define SZK_DRIVE_BUNDLE_POWER_ON_HOUR "power_on_hour"
#define SZK_DRIVE_BUNDLE_LATER_BAD_BLOCK "later_bad_block_count"
#define SZK_DRIVE_BUNDLE_ATTR_ID "id"
#define SZK_DRIVE_BUNDLE_ATTR_MASK "mask"
#define SZK_DRIVE_BUNDLE_ATTR_SHIFT "shift"

/* Cached disk attributes read here. */
#define SZK_DRIVE_BUNDLE_CACHE_IS_BUNDLE_SSD "is_bundle_ssd"
#define SZK_DRIVE_BUNDLE_CACHE_MODEL "model"

/* Containers that QUORDriveBundleDiskEnum lists: internal, expansion unit,
 * M.2 and the system disk; removable and eSATA disks are left out. */
#define QUOR_DRIVE_BUNDLE_CONTAINER_MASK 0xA3

/* Kinds of QUORDriveBundleDiskEnum; any other value applies the common filter. */
#define QUOR_DRIVE_BUNDLE_ENUM_BUNDLE_SSD 1
#define QUOR_DRIVE_BUNDLE_ENUM_QUORVANE 3

/* Results of QUORDriveBundleModelConfGet besides -1. */
#define QUOR_DRIVE_BUNDLE_CONF_BUNDLE 0
#define QUOR_DRIVE_BUNDLE_CONF_NOT_BUNDLE 1
#define QUOR_DRIVE_BUNDLE_CONF_NO_MODEL 2

typedef enum DriveBundleSmartAttrKind {
	DRIVE_BUNDLE_SMART_ATTR_POWER_ON_HOUR = 0,
	DRIVE_BUNDLE_SMART_ATTR_AVG_ERASE_COUNT = 1,
	DRIVE_BUNDLE_SMART_ATTR_LATER_BAD_BLOCK_COUNT = 2,
} DriveBundleSmartAttrKind;

/* One SMART attribute of a bundle model: the raw value's bits (mask, then
 * shifted right by shift) of attribute id. */
typedef struct DriveBundleSmartAttr {
	int32_t kind; /* DriveBundleSmartAttrKind */
	int32_t id;
	int32_t shift;
	uint64_t mask;
	struct DriveBundleSmartAttr *next;
} DriveBundleSmartAttr;

/* A bundle model's configuration; attrs reads later_bad_block_count,
 * power_on_hour, avg_erase_count. Release with QUORDriveBundleModelConfFree. */
typedef struct DriveBundleModelConf {
	int32_t reserve;
	int32_t bad_block_threshold;
	DriveBundleSmartAttr *attrs;
} DriveBundleModelConf;

/* The internal, expansion-unit, M.2 and system disks (no "sysd" path) of kind
 * (1 bundle SSDs, 3 maker-branded drives). The number of drives with the list
 * in *list (free with QUORDiskInfoListFree), 0 with *list untouched, or a
 * negative value. */
int QUORDriveBundleDiskEnum(DiskInfoList **list, int kind);
/* QUORDriveBundleDiskEnum(list, 3). */
int QUORDriveBundleQuorvaneDiskEnum(DiskInfoList **list);
/* QUORDriveBundleDiskEnum(list, 1). */
int QUORDriveBundleBundleSsdEnum(DiskInfoList **list);

/* 1 bundle SSD, 0 not, -1. disk path = "/dev/" and the disk name. */
int QUORDriveBundleIsBundleSsd(const char *szDiskPath);

/* *conf must hold NULL. 0 bundle drive (*conf filled), 1 not a bundle drive,
 * 2 model not in the database, -1 (*conf NULL). */
int QUORDriveBundleModelConfGet(const char *szDiskPath, DriveBundleModelConf **conf);
/* Releases the record and its list and sets *conf to NULL. */
void QUORDriveBundleModelConfFree(DriveBundleModelConf **conf);

/* The disk model's entry of the drive-attribute database: a reference that
 * the caller releases with json_object_put, or NULL (error state: key not
 * found for a model without entry, not exist, open, bad parameters). */
struct json_object *QUORDriveAttributeDbGet(const char *szDiskPath);

#ifdef __cplusplus
}
#endif

#endif
