/*
 * Copies a partition path and cuts it back to its disk's name by dropping the partition number.
 */
#include <cctype>
#include <cstring>

#include "disk_internal.h"
#include "quorhw/disk.h"

extern "C" int QUORDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int len)
{
	if (!szPartPath || !szDiskPath || len <= 0) {
		QLOG(LOG_DEBUG, "Bad parameters");
		return -1;
	}
	const size_t n = strlen(szPartPath);
	if (static_cast<size_t>(len) < n + 1) {
		QLOG(LOG_ERR, "buffer size of szDiskPath should be longer than string length of szPartPath");
		return -1;
	}
	// The whole path, terminator included, is copied first so that the cut can work in place.
	memcpy(szDiskPath, szPartPath, n + 1);
	// These kinds end their device name in a digit: the number follows a "p".
	if (strstr(szDiskPath, "mmcblk") || strstr(szDiskPath, "nvc") || strstr(szDiskPath, "sysd")) {
		char *p = strrchr(szDiskPath, 'p');
		// Only a "p" followed by a digit is cut; for example, "/dev/mmcblk0p1" becomes
		// "/dev/mmcblk0", while "/dev/mmcblk0" stays as it is.
		if (p && isdigit(static_cast<unsigned char>(p[1])))
			*p = '\0';
	} else {
		// Other names end at their first digit; for example, "/dev/sda3" gives "/dev/sda".
		szDiskPath[strcspn(szDiskPath, "0123456789")] = '\0';
	}
	return 0;
}
