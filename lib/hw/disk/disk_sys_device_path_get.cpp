/*
 * Writes the system device path into the caller's buffer, choosing it by platform feature: md0
 * with RAID, the a5 device under the disk prefix on OruZms, else sda1.
 */
#include <cstdio>

#include "qlibc/feature.h"
#include "qlibc/log.h"
#include "quorhw/disk.h"

extern "C" int QUORDiskSysDevicePathGet(char *buf, int len)
{
	// A negative length would pass snprintf a huge size.
	if (!buf || len <= 0) {
		QLOG(LOG_ERR, "out put szDevPath can not be NULL and path length can't be zero");
		return -1;
	}
	// snprintf cuts the path to len bytes, keeping it NUL-terminated, and 0 is still returned.
	if (QLIBCConfSupportRaid())
		snprintf(buf, static_cast<size_t>(len), "/dev/md0");
	else if (QLIBCConfIsOruZms())
		snprintf(buf, static_cast<size_t>(len), "%s/%sa5", QUOR_DEV_DIR, QUOR_DISK_PREFIX);
	else
		snprintf(buf, static_cast<size_t>(len), "/dev/sda1");
	return 0;
}
