/*
 * Fills the caller's buffer with the driver's device description (MEMGETINFO), opening the device
 * read-only for that one request; 0 or -1.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "mtd_internal.h"

extern "C" int QUORMTDGetDeviceInfo(const char *device, void *buf, int len)
{
	if (!device || !buf || len < static_cast<int>(sizeof(mtd_info_user))) {
		MTD_LOG("parameter error");
		return -1;
	}
	// Zeroed first, so bytes past the 32-byte description read as 0.
	memset(buf, 0, static_cast<size_t>(len));
	int fd = open(device, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		MTD_LOG("fail to open mtd device, errno = %d", errno);
		return -1;
	}
	int rc = 0;
	if (ioctl(fd, MEMGETINFO, buf) != 0) {
		MTD_LOG("fail to get mtd size, errno = %d", errno);
		rc = -1;
	}
	close(fd);
	return rc;
}
