/*
 * Reads a disk record as QUORDiskInfoGet does and adds the disk's temperature, except in a virtual
 * machine.
 */
#include "disk_internal.h"
#include "qlibc/feature.h"
#include "quorhw/disk_info.h"
#include "quorhw/disk_temp.h"

extern "C" int QUORDiskInfoGetWithTemperature(const char *szDisk, DiskInfo **ppDiskInfo)
{
	if (!szDisk || !ppDiskInfo) {
		QLOG(LOG_ERR, "bad paramters");
		return -1;
	}
	int ret = QUORDiskInfoGet(szDisk, ppDiskInfo);
	if (ret < 1) {
		QLOG(LOG_ERR, "fail to get disk information");
		// The 0 or -1 is passed on; *ppDiskInfo is only written on success.
		return ret;
	}
	// A virtual disk has no temperature of its own.
	if (!QLIBCConfIsVirtualMachine())
		(*ppDiskInfo)->temperature = QUORDiskTemperatureGet((*ppDiskInfo)->path);
	return 1;
}
