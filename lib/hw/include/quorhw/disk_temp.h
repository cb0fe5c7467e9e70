/* Disks: temperature, SCT support and the running test. Disk path = "/dev/" and the name. */
#ifndef QUORHW_DISK_TEMP_H
#define QUORHW_DISK_TEMP_H

#include "quorhw/disk_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The system's SCSI tools. */
#define SZF_SG_RAW "/usr/quor/bin/sg_raw"
#define SZF_SG_SAT_IDENTIFY "/usr/quor/bin/sg_sat_identify"

/* The storage service's per-disk files (disk name without "/dev/"), one decimal number each. */
#define SZF_DISK_SCT_CMD_SUPPORT_FMT "/run/quorstorage/disks/%s/sct_cmd_support"
#define SZF_DISK_TEMPERATURE_FMT "/run/quorstorage/disks/%s/temperature"
/* The kernel's state of a SCSI disk ("running", "offline", ...). */
#define SZF_SYS_BLOCK_DEVICE_STATE_FMT "/sys/block/%s/device/state"

/* No temperature was read. */
#define QUOR_DISK_TEMP_NONE (-1)
/* Readings above this are not believed and reported as 0. */
#define QUOR_DISK_TEMP_MAX 200
/* SCT readings above this count as no reading. */
#define QUOR_DISK_SCT_TEMP_MAX 100

/* Degrees Celsius from the first source that answers (debug override, SCT status,
 * the SAS temperature log page, SMART attributes 194/190); 0 for readings above
 * 200; -1 when the disk is not running, is being securely erased or none answers. */
int QUORDiskTemperatureGet(const char *szDiskPath);
/* Degrees Celsius 0-100 from the drive's SCT status (byte 200), read with sg_raw
 * when the disk supports SCT commands; -1. */
int QUORDiskSctTemperatureGet(const char *szDiskPath);
/* The cached "sct_cmd_support" number of the disk (non-zero: supported), 0. */
int QUORDiskSctCmdSupportGet(const char *szDiskPath);
/* 1 when the model allows SCT, the disk is SATA, the rules do not say SCT_OFF
 * and IDENTIFY word 206 (read with sg_sat_identify) has bit 0 set; else 0. */
int QUORDiskSctCmdSupportProbe(const char *szDiskPath);
/* 1 when the disk-action rules give SCT_OFF for the disk, else 0. */
int QUORDiskSctOffActionGet(const char *szDiskPath);
/* 1 when a physical disk of the device, taken in order, says "running" before
 * one whose state cannot be read; else 0. */
int QUORDiskIsRunning(const char *szDiskPath);
/* The storage service's cached temperature of the disk (name without "/dev/"), -1. */
int QUORDiskTemperatureCacheGet(const char *szDiskName);
/* As QUORDiskInfoGet, then the temperature filled in (not on a virtual machine);
 * 1, or QUORDiskInfoGet's failure, or -1 on bad arguments. */
int QUORDiskInfoGetWithTemperature(const char *szDisk, DiskInfo **ppDiskInfo);

#ifdef __cplusplus
}
#endif

#endif
