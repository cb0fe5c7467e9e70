/*
 * Gives 1 only when the vendor match returns 1; any other result, errors included, gives 0, and a
 * null path gives -1.
 */
#include "qlibc/log.h"
#include "quorhw/disk_attr.h"

extern "C" int QUORDiskIsQuorvane(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLOG(LOG_ERR, "Invalide input parameters");
		return -1;
	}
	return QUORDiskActionVendorMatch(szDiskPath, SZV_DISK_VENDOR_QUORVANE) == 1 ? 1 : 0;
}
