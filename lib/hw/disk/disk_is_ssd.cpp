/*
 * Tells whether a /dev disk is solid state from the first byte of its sysfs rotational flag: 1 for
 * '0', 0 for anything else, -1 on any failure.
 */
#include <cstdio>
#include <fcntl.h>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "qlibc/proc.h"
#include "quorhw/disk.h"

extern "C" int QUORDiskIsSsd(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	char name[256];
	// The name stops at the first blank: "/dev/sda" gives "sda".
	if (sscanf(szDiskPath, "/dev/%255s", name) != 1) {
		QLOG(LOG_ERR, "Can't parse Node name from %s", szDiskPath);
		return -1;
	}
	char path[320];
	// The longest name fits: 11 + 255 + 17 + 1 = 284 bytes.
	snprintf(path, sizeof(path), "/sys/block/%s/queue/rotational", name);
	qlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (!fd) {
		QLOG(LOG_ERR, "Can't open file %s", path);
		return -1;
	}
	// An empty file leaves the '0' in place: no rotation reported is an SSD.
	char flag = '0';
	if (QLIBCProcRead(fd.get(), &flag, 1) < 0) {
		QLOG(LOG_ERR, "Can't read file %s", path);
		return -1;
	}
	return flag == '0' ? 1 : 0;
}
