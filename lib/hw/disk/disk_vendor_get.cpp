#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorhw/disk_attr.h"

extern "C" int QUORDiskVendorGet(const char *szDiskPath, char *buf, int len)
{
	if (!szDiskPath || !buf) {
		QLOG(LOG_ERR, "Invalid input parameters");
		return -1;
	}
	// The storage service's answer, as it wrote it (newline included).
	if (QUORDiskCacheFileStrGet(szDiskPath, SZK_DISK_ATTR_VENDOR, buf, len) == 0)
		return 0;
	if (QUORDiskVendorRead(szDiskPath, buf, len) != 0) {
		QLOG(LOG_DEBUG, "Fail to get disk vendor, err=[0x%d]", QLIBCErrorGet());
		return -1;
	}
	return 0;
}
