/*
 * Turns the port type that QUORExternalDiskPortCheck reports for a disk into a container value in
 * *pContainer, returning the conversion's result.
 */
#include "qlibc/log.h"
#include "quorhw/disk_port.h"

extern "C" int QUORDiskContainerGet(const char *szDisk, int *pContainer)
{
	if (!szDisk || !pContainer) {
		QLOG(LOG_ERR, "bad paramters");
		return -1;
	}
	return QUORDiskPortToContainer(QUORExternalDiskPortCheck(szDisk), pContainer);
}
