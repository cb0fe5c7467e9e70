/* Disk ports: where a disk is attached, its container bit, and disk names by port type. */
#ifndef QUORHW_DISK_PORT_H
#define QUORHW_DISK_PORT_H

#include <stdint.h>

#include "qlibc/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The model settings holding the port maps. */
#define SZF_QUORINFO_CONF_DEFAULT "/etc.defaults/quorinfo.conf"
#define SZK_USB_PORT_CFG "usbportcfg"
#define SZK_ESATA_PORT_CFG "esataportcfg"
#define SZK_INTERNAL_PORT_CFG "internalportcfg"
#define SZK_CACHE_PORT_CFG "cacheportcfg"

typedef int32_t DiskPortType;
enum {
	DISK_PORT_TYPE_UNKNOWN = 0,  /* no known form, map unreadable, M.2 SATA on an unknown card */
	DISK_PORT_TYPE_INTERNAL = 1,
	DISK_PORT_TYPE_ESATA = 2,
	DISK_PORT_TYPE_EUNIT = 3,    /* expansion-unit disk */
	DISK_PORT_TYPE_USB = 4,
	DISK_PORT_TYPE_QUORBOOT = 5, /* the boot device */
	DISK_PORT_TYPE_ISCSI = 6,    /* "isd" names */
	DISK_PORT_TYPE_CACHE = 7,    /* M.2 SATA ("nvc") or sd disk on a cache port */
	DISK_PORT_TYPE_UNKNOWN_SD = 8, /* sd disk in no port map */
	DISK_PORT_TYPE_SDCARD = 9,   /* "mmcblk" */
	DISK_PORT_TYPE_INVALID = 10, /* blocked device */
	DISK_PORT_TYPE_SYSTEM = 11,  /* "sysd" */
};

typedef uint32_t DiskContainer;
enum {
	DISK_CONTAINER_INTERNAL = 0x01u,
	DISK_CONTAINER_EUNIT = 0x02u,
	DISK_CONTAINER_REMOVABLE = 0x04u,
	DISK_CONTAINER_ESATA = 0x08u,
	DISK_CONTAINER_M2 = 0x20u,
	DISK_CONTAINER_SYSTEM = 0x80u,
};

/* Port type of a disk (name or "/dev/" path, partition allowed); never fails. */
DiskPortType QUORExternalDiskPortCheck(const char *szDisk);
/* Port type from an sd/isd name (no "/dev/", no partition) and the port maps. */
DiskPortType QUORDiskPortMapCheck(const char *szName);
/* 1 allowed, 0 blocked (M.2 SATA on a card that does not take it), -1 no answer. */
int QUORDiskCheckValid(const char *szDisk);
/* The container bit of a port type into *pContainer; 0, or -1 for types without one. */
int QUORDiskPortToContainer(DiskPortType type, int *pContainer);
/* The container bit of a disk; 0 or -1. */
int QUORDiskContainerGet(const char *szDisk, int *pContainer);
/* Appends the names of paths matching the glob patterns whose port type is one
 * of types (types NULL: any type but blocked); 0 or -1. */
int QUORDiskPathGlobAndPortCheck(const SzList *pPatterns, const int *pTypes, int nTypes, SzList **ppNames);
/* Appends the names of one port type, then sorts the list in byte order; 0 or -1. */
int QUORExternalDiskPortEnum(DiskPortType type, SzList **ppNames);
/* Appends the M.2 SATA names that are not blocked, sorted; 0 or -1. */
int QUORExternalDiskPortEnumM2Sata(SzList **ppNames);
/* Appends nothing and sorts the list; 0 or -1. */
int QUORExternalDiskPortEnumEmpty(SzList **ppNames);
/* Appends the internal disk names other than "nvc" ones; 0 or -1. */
int QUORExternalDiskPortEnumInternal(SzList **ppNames);

#ifdef __cplusplus
}
#endif

#endif
