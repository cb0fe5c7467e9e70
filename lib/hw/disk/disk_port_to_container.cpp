/*
 * Maps a disk port type to the container value it is counted under. USB, unknown-SD and SD-card
 * ports all count as removable.
 */
#include "qlibc/log.h"
#include "quorhw/disk_port.h"

extern "C" int QUORDiskPortToContainer(DiskPortType type, int *pContainer)
{
	DiskContainer bit;
	switch (type) {
	case DISK_PORT_TYPE_INTERNAL:
		bit = DISK_CONTAINER_INTERNAL;
		break;
	case DISK_PORT_TYPE_ESATA:
		bit = DISK_CONTAINER_ESATA;
		break;
	case DISK_PORT_TYPE_EUNIT:
		bit = DISK_CONTAINER_EUNIT;
		break;
	case DISK_PORT_TYPE_USB:
	case DISK_PORT_TYPE_UNKNOWN_SD:
	case DISK_PORT_TYPE_SDCARD:
		bit = DISK_CONTAINER_REMOVABLE;
		break;
	case DISK_PORT_TYPE_CACHE:
		bit = DISK_CONTAINER_M2;
		break;
	case DISK_PORT_TYPE_SYSTEM:
		bit = DISK_CONTAINER_SYSTEM;
		break;
	// The type is checked first, so an unknown type returns -1 with only a debug log, whatever
	// pContainer is.
	default:
		QLOG(LOG_DEBUG, "Unknown diskType");
		return -1;
	}
	if (!pContainer) {
		QLOG(LOG_ERR, "bad paramters");
		return -1;
	}
	*pContainer = static_cast<int>(bit);
	return 0;
}
