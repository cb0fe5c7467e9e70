/* Expansion units: the handle record, host list, models, host semaphore and
 * register access of the port-multiplier chips (9705 and 3726/3826). */
#ifndef QUORHW_EBOX_H
#define QUORHW_EBOX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SzList;

#define QUOR_EBOX_PATH_MAX 4096
#define QUOR_EBOX_SLOT_COUNT 30

/* Every SCSI host's sysfs directory, and the two files the SATA driver adds
 * there for a port multiplier. */
#define SZD_EBOX_SCSI_HOST "/sys/class/scsi_host/"
#define SZF_EBOX_INFO_FILE "quor_pm_info"
#define SZF_EBOX_GPIO_FILE "quor_pm_gpio"
/* Unit numbering written by the hardware service; key "eunitseq". */
#define SZF_EBOX_UNIT_SEQ "/tmp/eunitseq"
#define SZK_EBOX_UNIT_SEQ "eunitseq"
#define SZF_HW_VERSION "/proc/sys/kernel/quor_hw_version"

/* Keys of the information file. */
#define SZK_EBOX_DEVICE_ID "deviceid"
#define SZK_EBOX_VENDOR_ID "vendorid"
#define SZK_EBOX_EMID "EMID"
#define SZK_EBOX_UNIQUE "Unique"
#define SZK_EBOX_DEVICE_LIST "quor_device_list"
#define SZK_EBOX_SATA_HOST "sata_host"
#define SZK_EBOX_PORT_NO "port_no"
#define SZK_EBOX_ERROR_HANDLE "error_handle"
#define SZK_EBOX_DEEP_SLEEP "deepsleep_support"
/* Key of the register file's read-back. */
#define SZK_EBOX_GPIO "gpio"

/* Board driver query: a 32-bit answer, 0 or 3 refuses expansion units. */
#define QUOR_IOCTL_EBOX_PERMISSION 0x80044b29u

/* Host semaphore: one semaphore per SCSI host, key host + this, value 1 free.
 * Shared with the system's other expansion-unit tools. */
#define QUOR_EBOX_SEM_KEY_BASE 0x89226559u
/* Longest wait for a host semaphore before Wait gives up. */
#define QUOR_EBOX_SEM_WAIT_SECONDS 60

/* Model names as UniqueGet answers them, and its answer for anything else. */
#define QUOR_EBOX_MODEL_PREFIX "Quorvane-"
#define QUOR_EBOX_MODEL_UNKNOWN "Unknown"
#define QUOR_EBOX_MODEL_COUNT 20

/* Register access. */
#define QUOR_EBOX_9705_REG_FIRST 16
#define QUOR_EBOX_9705_REG_LAST 30
#define QUOR_EBOX_9705_CMD_SHIFT 10
#define QUOR_EBOX_9705_CMD_BAD 255
#define QUOR_EBOX_9705_REST 0x300   /* both handshake lines high */
#define QUOR_EBOX_9705_SELECT 0x200 /* cleared (with 0x100 set) to select a read */
#define QUOR_EBOX_9705_STROBE 0x100 /* cleared to strobe a write */
#define QUOR_EBOX_3XXX_CMD_SHIFT 7
#define QUOR_EBOX_GPIO_READ_SIZE 32

/* Buffer sizes of the information-file readers. */
#define QUOR_EBOX_ID_SIZE 32
#define QUOR_EBOX_DEVICE_LIST_SIZE 512
#define QUOR_EBOX_ERROR_HANDLE_SIZE 256

/* Lock argument of EBoxGpioInfoGet and EBoxGpioInfoSet. */
#define QUOR_EBOX_UNLOCKED 0
#define QUOR_EBOX_LOCKED 1

struct EBoxHandle;
typedef struct EBoxHandle EBoxHandle;

/* One port multiplier (chip handle) or one head unit with its cascade (unit
 * handle). An empty slot is NULL; a caller never calls through one. */
struct EBoxHandle {
	char gpio_path[QUOR_EBOX_PATH_MAX]; /* sysfs directory + "quor_pm_gpio" */
	char info_path[QUOR_EBOX_PATH_MAX]; /* sysfs directory + "quor_pm_info" */
	uint32_t host;                      /* SCSI host number */
	int32_t Semid;                      /* host semaphore set; negative until obtained */
	EBoxHandle *next;                   /* unit: head's chip; chip: next cascaded chip */

	/* Slots 1 to 30, in this order. */
	int (*RegCmdGet)(EBoxHandle *handle, int reg);
	int (*GpioValueAdjust)(EBoxHandle *handle, int value);
	int (*ReadGpio)(EBoxHandle *handle, int reg, int *value);
	int (*WriteGpio)(EBoxHandle *handle, int value);
	int (*IsPowerOn)(EBoxHandle *handle, int *value);
	/* The 3xxx sampling form ignores value. */
	int (*WhichFanErr)(EBoxHandle *handle, int *value);
	int (*FanspeedGet)(EBoxHandle *handle);
	const char *(*UniqueGet)(EBoxHandle *handle);
	int (*PowerControl)(EBoxHandle *handle, int on);
	int (*LedRaidReadyControl)(EBoxHandle *handle, int mode);
	int (*LedDiskStatusControl)(EBoxHandle *handle, int mode, int disk);
	int (*LedDiskStatusAllControl)(EBoxHandle *handle, int mode);
	int (*FanControl)(EBoxHandle *handle, int speed);
	int (*VendorIdGet)(EBoxHandle *handle, char *buf, int len);
	int (*DeviceIdGet)(EBoxHandle *handle, char *buf, int len);
	int (*RedundantPowerStatGet)(EBoxHandle *handle, int *mask);
	int (*DiskPathGet)(EBoxHandle *handle, char *buf, int len);
	int (*ErrorProcessGet)(EBoxHandle *handle, int *recovering);
	int (*HasDeviceList)(EBoxHandle *handle);
	int (*MaxDiskGet)(EBoxHandle *handle);
	int (*FanCountGet)(EBoxHandle *handle);
	int (*Wait)(EBoxHandle *handle);
	int (*Signal)(EBoxHandle *handle);
	int (*PsuBuzzerMute)(EBoxHandle *handle);
	int (*PowerBtnDisableSet)(EBoxHandle *handle, int disable);
	int (*IsPowerBtnDisabled)(EBoxHandle *handle);
	int (*IsSupportPowerBtnDisable)(EBoxHandle *handle);
	int (*SwitchModeGet)(EBoxHandle *handle);
	int (*DeepSleepLedCtl)(EBoxHandle *handle, int on);
	int (*LedDiskLight)(EBoxHandle *handle, int on);
};

/* One expansion-unit host; a merged head record's handle is a unit handle. */
typedef struct EBoxHostInfo {
	char vendorid[QUOR_EBOX_ID_SIZE];
	char deviceid[QUOR_EBOX_ID_SIZE];
	char sysfs_dir[QUOR_EBOX_PATH_MAX]; /* "/sys/class/scsi_host/hostN/" */
	uint32_t host;
	uint32_t sequence;          /* unit number; 1 before merging */
	int32_t deep_sleep_support; /* 1 when "deepsleep_support" is "yes" */
	struct SzList *disks;       /* "/dev/sdX" paths, cascaded units' appended */
	EBoxHandle handle;
	struct EBoxHostInfo *next;
} EBoxHostInfo;

#ifdef __cplusplus
static_assert(offsetof(EBoxHandle, host) == 2 * QUOR_EBOX_PATH_MAX, "paths first");
static_assert(offsetof(EBoxHandle, Semid) == 2 * QUOR_EBOX_PATH_MAX + 4, "Semid after host");
static_assert(offsetof(EBoxHandle, RegCmdGet) == offsetof(EBoxHandle, next) + sizeof(void *), "slot 1");
static_assert(offsetof(EBoxHandle, LedDiskLight) ==
		      offsetof(EBoxHandle, RegCmdGet) + (QUOR_EBOX_SLOT_COUNT - 1) * sizeof(void *),
	      "30 slots in order");
static_assert(sizeof(EBoxHandle) == offsetof(EBoxHandle, next) + (1 + QUOR_EBOX_SLOT_COUNT) * sizeof(void *),
	      "nothing after slot 30");
static_assert(offsetof(EBoxHostInfo, sysfs_dir) == 2 * QUOR_EBOX_ID_SIZE, "ids first");
#endif

/* ---- Handle record, readers, models and host semaphore ---- */

/* 1 when the board driver permits expansion units (cached once it does), else 0. */
int QUOREBoxIsPermitted(void);
/* 1 with the host's semaphore id in *semid, or 0. A set not created and owned
 * by root is refused. */
int QUOREBox3xxxSemGet(EBoxHandle *handle, int *semid);
/* 1 when units are permitted and the host (sysfs_dir ends with "/") lists disks. */
int EBoxHostIsEunit(const char *sysfs_dir);
/* 1 when deviceid contains "9705", resp. "3726" or "3826". */
int EBoxIs9705(const char *deviceid);
int EBoxIs3xxx(const char *deviceid);
/* 1 when key has a value in the key=value file path (copied to buf); a value
 * of blanks or "" counts, empty. */
int EBoxInfoValueGet(const char *key, const char *path, char *buf, int len);

/* Readers of the handle's information file; 1/0. */
int EBoxVendorIdGet(EBoxHandle *handle, char *buf, int len);   /* slot 14, len >= 1 */
int EBoxDeviceIdGet(EBoxHandle *handle, char *buf, int len);   /* slot 15, len >= 32 */
int EBoxDiskPathGet(EBoxHandle *handle, char *buf, int len);   /* slot 17, len >= 512 */
int EBoxHasDeviceList(EBoxHandle *handle);                     /* slot 19 */
int EBoxSataHostGet(EBoxHandle *handle, char *buf, int len);   /* len >= 32 */
int EBoxPortNoGet(EBoxHandle *handle, char *buf, int len);     /* len >= 32 */
int EBoxDeviceUniqueGet(EBoxHandle *handle, char *buf, int len); /* len >= 32 */
int EBoxDeviceEmidGet(EBoxHandle *handle, char *buf, int len);   /* len >= 32 */
/* Slot 18: 1 with *recovering 0/1 from "error_handle", 0 when absent or unknown. */
int EBoxErrorProcessGet(EBoxHandle *handle, int *recovering);

/* Slot 8: "Quorvane-" and the model, or "Unknown" (constant strings). */
const char *EBox9705UniqueGet(EBoxHandle *handle);
const char *EBox3xxxUniqueGet(EBoxHandle *handle);
/* Slots 21 and 20: fans, disks behind this chip; -1 for an unknown model. */
int EBoxFanCountGet(EBoxHandle *handle);
int EBoxMaxDiskGet(EBoxHandle *handle);
/* Slots 22 and 23 of both families: take (at most 60 s) and give the host semaphore; 1/0. */
int EBox3xxxWait(EBoxHandle *handle);
int EBox3xxxSignal(EBoxHandle *handle);

/* ---- Register access ---- */

/* Slot 1: command word of a register; 9705: 255 outside 16-30. */
int EBox9705RegCmdGet(EBoxHandle *handle, int reg);
int EBox3xxxRegCmdGet(EBoxHandle *handle, int reg);
/* Slots 3 and 4, unlocked: the caller holds the host semaphore. 1/0. */
int EBox9705ReadGpio(EBoxHandle *handle, int reg, int *value);
int EBox9705WriteGpio(EBoxHandle *handle, int value);
int EBox3xxxReadGpio(EBoxHandle *handle, int reg, int *value);
int EBox3xxxWriteGpio(EBoxHandle *handle, int value);
/* One register read or write; lock non-zero takes the host semaphore around it. 1/0. */
int EBoxGpioInfoGet(int reg, EBoxHandle *handle, int *value, int lock);
int EBoxGpioInfoSet(EBoxHandle *handle, int value, int lock);
/* Writes "0x%x" of value to the register file path; 1/0. */
int EBoxGpioFileWrite(const char *path, int value);
/* The 3xxx chip's current output word, rebuilt from its inputs (semaphore held). 1/0. */
int EBox3xxxAllInputInfoGet(EBoxHandle *handle, int *word);

/* ---- Chip and unit handles ---- */

/* Fills a chip handle for the port multiplier at sysfs_dir (ends with "/"). 1/0. */
int QUOREBoxHandleGet(const char *sysfs_dir, EBoxHandle *handle, unsigned host);
/* Fills a head unit's unit handle and allocates its first chip handle. 1/0. */
int QUOREBoxUnitHandleGet(const char *sysfs_dir, EBoxHandle *handle, unsigned host);

/* ---- Hosts, unit names and unit disks ---- */

/* Head units found, the merged list in *list (the caller frees it), -1 on failure. */
int QUOREBoxHostInfoEnum(EBoxHostInfo **list);
void QUOREBoxHostInfoFree(EBoxHostInfo *list);
EBoxHostInfo *QUOREBoxHostInfoMerge(EBoxHostInfo *raw);
/* The disk's position in its unit with "model-number" in buf, or -1. */
int QUOREBoxUnitNameGet(const char *disk, char *buf, int len, EBoxHostInfo *list);
/* Names of all expansion-unit disks, each followed by a blank; 0, or -1. */
int QUORExternalDiskPortEnumEunit(int check_open, char *buf, int len);
int QUORHwVersionGet(char *buf, int len);
int QUORDiskIsSataDisk(const char *disk);
int QUORDiskEBoxNameGet(const char *disk, char *buf, int len);
int QUORDiskEBoxNameLookup(const char *disk, char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
