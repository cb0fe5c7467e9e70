/*
 * Classifies a disk path by port type. Blocked disks are invalid. Names holding mmcblk, nvc or
 * sysd map straight to SD card, cache (only when an M.2 adapter is found) or system. Otherwise the
 * partition number and the /dev/ prefix are stripped, and the bare name goes to the port map check
 * unless it is a quorboot name.
 */
#include <cstring>

#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "quorhw/disk_port.h"
#include "quorhw/m2card.h"

extern "C" DiskPortType QUORExternalDiskPortCheck(const char *szDisk)
{
	if (!szDisk) {
		QLOG(LOG_ERR, "device path should not be NULL");
		return DISK_PORT_TYPE_UNKNOWN;
	}
	if (QUORDiskCheckValid(szDisk) == 0) {
		QLOG(LOG_INFO, "The device %s is blocked", szDisk);
		return DISK_PORT_TYPE_INVALID;
	}
	if (strstr(szDisk, "mmcblk"))
		return DISK_PORT_TYPE_SDCARD;
	if (strstr(szDisk, "nvc")) {
		if (QUORM2AdapterCardModelGet(szDisk) == M2CARD_NOT_CARD) {
			QLOG(LOG_ERR, "Unkonwn port location of M.2 SATA device: %s", szDisk);
			return DISK_PORT_TYPE_UNKNOWN;
		}
		return DISK_PORT_TYPE_CACHE;
	}
	if (strstr(szDisk, "sysd"))
		return DISK_PORT_TYPE_SYSTEM;
	char disk[32] = "";
	// If stripping fails, the name is empty, which the map check reports as unknown.
	if (QUORDiskPartitionNumRemove(szDisk, disk, sizeof(disk)) != 0)
		disk[0] = '\0';
	const char *name = disk;
	// Whatever follows "/dev/"; a text ending in "/dev" leaves nothing.
	if (const char *dev = strstr(disk, "/dev"))
		name = strlen(dev) >= 5 ? dev + 5 : "";
	if (strncmp(name, "quorboot", 8) == 0)
		return DISK_PORT_TYPE_QUORBOOT;
	return QUORDiskPortMapCheck(name);
}
