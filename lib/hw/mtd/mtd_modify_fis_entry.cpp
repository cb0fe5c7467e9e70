/*
 * Rewrites one entry of the boot loader's partition directory through the appliance driver's
 * modify request, opening the device read-write for that single call; 0 or -1.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "mtd_internal.h"

extern "C" int QUORMTDModifyFISEntry(const char *device, const FisEntryModify *entry)
{
	// A null device or entry is refused before anything is opened.
	if (!device || !entry) {
		MTD_LOG("parameter error");
		return -1;
	}
	int fd = open(device, O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		MTD_LOG("fail to open mtd device %s, errno = %d", device, errno);
		return -1;
	}
	// The driver reads the record; a copy keeps the caller's const promise.
	FisEntryModify arg = *entry;
	int rc = 0;
	if (ioctl(fd, QUOR_MTD_MODIFY_FIS_ENTRY, &arg) != 0) {
		syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__, device, errno);
		rc = -1;
	}
	close(fd);
	return rc;
}
