/* Disks: names, paths, identity tests and the privilege raise around root-only work. */
#ifndef QUORHW_DISK_H
#define QUORHW_DISK_H

#include <sys/types.h>

#include "qlibc/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUOR_DEV_DIR "/dev"
#define QUOR_DISK_PREFIX "sd"

#ifndef SZF_QUOR_BIOS
#define SZF_QUOR_BIOS "/dev/quorbios"
#endif
/* Disk path = process id of the program erasing it (key=value file). */
#define SZF_DISK_ERASING_PID "/tmp/diskerasingpid"
#define SZF_PROC_DEVICES "/proc/devices"

/* QUORDiskScsiProtocolGet */
#define QUOR_DISK_PROTOCOL_DEFAULT 0
#define QUOR_DISK_PROTOCOL_SAS 2

/* The system (root) partition's device path in buf; 0, or -1 on bad arguments. */
int QUORDiskSysDevicePathGet(char *buf, int len);

/* ---- identity tests; disk path = "/dev/" and the disk name ---- */

/* 1 SSD (rotational "0" or empty), 0 rotational, -1. */
int QUORDiskIsSsd(const char *szDiskPath);
/* 2 (SAS) on a virtual machine, else 0. */
int QUORDiskScsiProtocolGet(const char *szDiskPath);
/* 1 while the process named for the disk in /tmp/diskerasingpid runs, else 0. */
int QUORDiskIsSecureErasing(const char *szDiskPath);
/* 1 when the disk's SCSI host is served by that driver, 0 when not, -1. */
int QUORDiskIsMvSocDriver(const char *szDiskPath);
int QUORDiskIsMv1475Driver(const char *szDiskPath);
/* 1 when text matches pattern (compiled with cflags, matched with eflags); whole
 * set: the match must span the whole text. Else 0. */
int QUORDiskRegexMatch(const char *szText, const char *szPattern, int cflags, int eflags, int whole);
/* Descriptor of /dev/quorbios opened read-write, or -1. */
int QUORBiosOpen(void);
/* 0: the appliance is little-endian. */
int QUORHostIsBigEndian(void);
/* The trimmed model text of a disk (path or name) from sysfs; 0 or -1. */
int QUORLnxDiskModelGet(const char *szDisk, char *szModel, int cbModel);

/* ---- disk names ---- */

/* The name without its partition number into szDiskPath (len at least
 * strlen(szPartPath) + 1); 0 or -1. */
int QUORDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int len);
/* 0-based letter index of an sd name (sda 0, sdaa 26), -1 when no letter follows
 * or the index passes int range. */
int QUORDiskNameIndexGet(const char *szName);

/* ---- device names and device-mapper slaves ---- */

/* The partition number (0 for a whole device) with the base name in szDevName
 * (at most cbDevName - 1 characters); -1 on bad arguments or an unreadable name. */
int QUORDevPartitionGet(const char *szDevPartName, char *szDevName, int cbDevName);
/* 0 with the base name (no "/dev/", no partition number), or -1; cbDevName must
 * exceed strlen(szPath). */
int QUORDevNameGet(const char *szPath, char *szDevName, int cbDevName);
/* 1 for a device-mapper device, else 0. */
int QUORDiskIsDmDevice(const char *szDevice);
/* 0 with *ppslDiskList a new list of the physical disks behind the device (the
 * device itself when not device-mapper), or -1 with *ppslDiskList unchanged.
 * Free the list with QLIBCSzListFree. */
int QUORDiskDmSlavesGet(const char *szDevice, SzList **ppslDiskList);
/* 0 with the first physical disk's name, or -1. */
int QUORDiskPhysicalNameGet(const char *szDevice, char *szDiskName, int cbDiskName);
/* 0 with a new list of physical disk names, or -1. */
int QUORDiskPhysicalListGet(const char *szDevice, SzList **ppslDiskList);

/* ---- privilege raise around root-only work ----
 * ENTER remembers the effective ids in *pEuid and *pEgid and raises both to 0;
 * LEAVE puts the remembered ids back. errno is 0 after success, 1 after a
 * failure; the messages (authpriv) carry szFile and line, the caller's place.
 * Use the macros. */
void ENTERCriticalSection(uid_t *pEuid, gid_t *pEgid, const char *szFile, int line);
void LEAVECriticalSection(uid_t euid, gid_t egid, const char *szFile, int line);

#define QUOR_ENTER_CRITICAL_SECTION(euid, egid) ENTERCriticalSection(&(euid), &(egid), __FILE_NAME__, __LINE__)
#define QUOR_LEAVE_CRITICAL_SECTION(euid, egid) LEAVECriticalSection((euid), (egid), __FILE_NAME__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif
