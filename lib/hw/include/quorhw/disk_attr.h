/* Disks: the storage service's per-disk attribute cache, the masked-serial
 * state, the vendor, the maker-disk test and the disk status debug file. */
#ifndef QUORHW_DISK_ATTR_H
#define QUORHW_DISK_ATTR_H

#include <stdint.h>
#include <stdio.h>

#include "quorhw/smart_read.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-disk attribute files: SZD_DISK_ATTR_CACHE + name + "/" + attribute. */
#define SZD_DISK_ATTR_CACHE "/run/quorstorage/disks/"
/* Lock serialising the masked-serial refresh; "%s" is the disk name. */
#define SZF_DISK_MASK_SERIAL_LOCK "/run/quorstorage/disks/%s/.lock.mask_serial"
/* The storage service's tool, run as: tool "--reset-disk-attr" <name> "serial-mask". */
#define SZF_QUORSTORAGE_TOOL "/usr/quor/sbin/quorstorage"
/* Vendor text of a disk in sysfs; "%s" is the disk name. */
#define SZF_DISK_SYSFS_VENDOR "/sys/block/%s/device/vendor"
/* Per-disk override values of a test system, sections named by serial. */
#define SZF_DISK_STATUS_DEBUG "/tmp/.disk_status_debug"

/* Attribute names of the cache. */
#define SZK_DISK_ATTR_MODEL "model"
#define SZK_DISK_ATTR_SERIAL "serial"
#define SZK_DISK_ATTR_IS_BUNDLE_SSD "is_bundle_ssd"
#define SZK_DISK_ATTR_TYPE "type"
#define SZK_DISK_ATTR_VENDOR "vendor"
#define SZK_DISK_ATTR_MASK_SERIAL "mask_serial"
#define SZK_DISK_ATTR_SCT_CMD_SUPPORT "sct_cmd_support"
#define SZK_DISK_ATTR_TEMPERATURE "temperature"

/* Vendor name of the maker's own disks. */
#define SZV_DISK_VENDOR_QUORVANE "Quorvane"

/* Keys of the debug file's sections. */
#define SZK_DISK_DEBUG_SMART_INFO "smart_info"
#define SZK_DISK_DEBUG_SMART_TEST "smart_test"
#define SZK_DISK_DEBUG_ADV_CODE "adv_code"
#define SZK_DISK_DEBUG_UNC "unc"
#define SZK_DISK_DEBUG_LIFE "life"
#define SZK_DISK_DEBUG_TEMP "temp"

/* Size of the value buffer of QUORDiskStatusDebugGet. */
#define QUOR_DISK_STATUS_DEBUG_VALUE_LEN 128

/* smart_test codes of the debug file. */
#define QUOR_DISK_DEBUG_SMART_TEST_COMPLETED 1
#define QUOR_DISK_DEBUG_SMART_TEST_ABORTED 2
#define QUOR_DISK_DEBUG_SMART_TEST_INTERRUPTED 3
#define QUOR_DISK_DEBUG_SMART_TEST_DAMAGE 4
#define QUOR_DISK_DEBUG_SMART_TEST_NONE 6

/* Attributes QUORDiskGetAttrStrFromCache reads. */
typedef int32_t DiskAttrCacheKind;
#define DISK_ATTR_CACHE_MODEL ((DiskAttrCacheKind)0)
#define DISK_ATTR_CACHE_SERIAL ((DiskAttrCacheKind)1)
#define DISK_ATTR_CACHE_IS_BUNDLE_SSD ((DiskAttrCacheKind)2)
#define DISK_ATTR_CACHE_TYPE ((DiskAttrCacheKind)3)

/* One row of the vendor table: extended regular expression on the model, vendor. */
typedef struct DiskVendorPattern {
	const char *pattern;
	const char *vendor;
} DiskVendorPattern;

/* The vendor table, in match order, ending with a row whose pattern is NULL. */
extern const DiskVendorPattern gDiskVendorPatterns[];

/* ---- attribute cache; disk path = "/dev/" and the disk name ---- */

/* The attribute file open for reading, or NULL (QLIBC_ERR_NOT_EXIST when it is
 * not a regular file, QLIBC_ERR_OPEN when it cannot be opened,
 * QLIBC_ERR_BAD_PARAMETERS for a NULL argument or an unusable disk name). */
FILE *QUORDiskCacheFileOpen(const char *szDiskPath, const char *szAttr);
/* The attribute's number; 0, or -1 with the error code set. */
int QUORDiskCacheFileIntGet(const char *szDiskPath, const char *szAttr, int *pValue);
int QUORDiskCacheFileInt64Get(const char *szDiskPath, const char *szAttr, int64_t *pValue);
/* The attribute's text as read (newline included), cut to len - 1; 0, or -1. */
int QUORDiskCacheFileStrGet(const char *szDiskPath, const char *szAttr, char *buf, int len);
/* 0 with the attribute's text in buf, 1 when there is no cache file, -1. */
int QUORDiskGetAttrStrFromCache(const char *szDiskPath, DiskAttrCacheKind kind, char *buf, int len);

/* ---- masked serial, vendor, maker disks ---- */

/* 1 when the disk's serial is shown masked, else 0; refreshes a missing state
 * of a rotational maker disk through the storage tool. */
int QUORDiskIsMaskSerial(const char *szDiskPath);
/* 1 for a maker-branded disk, 0, -1 on a NULL argument. */
int QUORDiskIsQuorvane(const char *szDiskPath);
/* The vendor, from the cache or else from sysfs; 0 or -1. */
int QUORDiskVendorGet(const char *szDiskPath, char *buf, int len);
/* The vendor from sysfs (an "ATA" vendor is named from the model); 0 or -1. */
int QUORDiskVendorRead(const char *szDiskPath, char *buf, int len);
/* 1 when the disk's vendor matches pattern (an empty pattern matches), else 0. */
int QUORDiskActionVendorMatch(const char *szDiskPath, const char *szPattern);

/* ---- disk status debug file ---- */

/* 1 with key's value of the disk's section (value holds 128 bytes), 0 when the
 * feature is off or there is no such section or key, -1. */
int QUORDiskStatusDebugGet(const char *szDiskPath, const char *szKey, char *szValue);
/* 1 with a new list (NULL for a value of only ";"), 0, -1. Free the list with
 * SmartInfoDebugListFree. */
int QUORDiskStatusDebugSmartInfoGet(const char *szDiskPath, SmartInfoDebug **ppList);
/* 1 with the smart_test code, 0 (code 0 for an unknown text), -1. */
int QUORDiskStatusDebugSmartTestGet(const char *szDiskPath, int *pCode);
/* 1 with the adv_code text in buf (len > 0), 0, -1. */
int QUORDiskStatusDebugAdvCodeGet(const char *szDiskPath, char *buf, int len);
/* 1 with the decimal value, 0 when absent or not a number within int range, -1. */
int QUORDiskStatusDebugUncGet(const char *szDiskPath, int *pValue);
int QUORDiskStatusDebugLifeGet(const char *szDiskPath, int *pValue);
int QUORDiskStatusDebugTempGet(const char *szDiskPath, int *pValue);

#ifdef __cplusplus
}
#endif

#endif
