/*
 * Asks the appliance's MTD driver to move or resize a partition, passing start and size as the
 * 8-byte record its request expects; 0 or -1.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "mtd_internal.h"

extern "C" int QUORMTDModifyPartitionSize(const char *device, uint32_t start, uint32_t size)
{
	if (!device) {
		MTD_LOG("parameter error");
		return -1;
	}
	int fd = open(device, O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		MTD_LOG("fail to open mtd device %s, errno = %d", device, errno);
		return -1;
	}
	// Start and size go to the driver unchecked.
	MtdPartitionSize arg {};
	arg.start = start;
	arg.size = size;
	int rc = 0;
	if (ioctl(fd, QUOR_MTD_SET_PARTITION_SIZE, &arg) != 0) {
		syslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", device, errno);
		rc = -1;
	}
	close(fd);
	return rc;
}
