/*
 * Erases one byte range of an MTD device the caller has already opened, after checking the range
 * against the size the driver reports; 0 or -1.
 */
#include <cerrno>
#include <sys/ioctl.h>

#include "mtd_internal.h"

extern "C" int QUORMTDErasePartitionRange(int fd, const char *device, uint32_t start, uint32_t length)
{
	if (fd < 0 || !device || length == 0) {
		MTD_LOG("parameter error");
		return -1;
	}
	mtd_info_user info {};
	if (ioctl(fd, MEMGETINFO, &info) != 0) {
		MTD_LOG("Could not get MTD device info for %s, errno = %d", device, errno);
		return -1;
	}
	// size - start cannot wrap once start < size; start + length could.
	const uint32_t size = info.size;
	// For size 0x20000, start 0x1F000 and length 0x2000, only 0x1000 bytes remain, so the request
	// is refused.
	if (start >= size || length > size - start) {
		MTD_LOG("parameter error");
		return -1;
	}
	erase_info_user range {};
	range.start = start;
	range.length = length;
	if (ioctl(fd, MEMERASE, &range) != 0) {
		syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", device, errno);
		return -1;
	}
	return 0;
}
