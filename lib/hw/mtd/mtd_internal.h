// Shared by the MTD operations of the hardware library (not installed).
#ifndef QUORHW_MTD_INTERNAL_H
#define QUORHW_MTD_INTERNAL_H

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <mtd/mtd-abi.h>
#include <syslog.h>

#include "quorhw/mtd.h"

// The appliance's driver and this system agree on these numbers.
static_assert(MEMGETINFO == 0x80204d01u);
static_assert(MEMERASE == 0x40084d02u);
static_assert(MEMLOCK == 0x40084d05u);
static_assert(MEMUNLOCK == 0x40084d06u);
static_assert(sizeof(mtd_info_user) == 32);
static_assert(sizeof(erase_info_user) == 8);

// "%s(%d): " with the operation's own name, as the callers' log readers expect.
#define MTD_LOG(fmt, ...) \
	syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(,) __VA_ARGS__)
#define MTD_LOG_AS(name, fmt, ...) \
	syslog(LOG_ERR, "%s(%d): " fmt, (name), __LINE__ __VA_OPT__(,) __VA_ARGS__)

namespace quorhw::mtd {

// Opens device read-write and applies request (MEMLOCK, MEMUNLOCK or MEMERASE)
// over the whole device; failures name the operation op.
inline int WholeDeviceRequest(const char *op, const char *device, unsigned long request)
{
	int fd = open(device, O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		MTD_LOG_AS(op, "fail to open mtd device %s, errno = %d", device, errno);
		return -1;
	}
	int rc = 0;
	mtd_info_user info {};
	if (ioctl(fd, MEMGETINFO, &info) != 0) {
		MTD_LOG_AS(op, "Could not get MTD device info for %s, errno = %d", device, errno);
		rc = -1;
	} else {
		erase_info_user range {};
		range.start = 0;
		range.length = info.size;
		if (ioctl(fd, request, &range) != 0) {
			if (request == MEMERASE)
				syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", device, errno);
			else
				syslog(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", device, errno);
			rc = -1;
		}
	}
	close(fd);
	return rc;
}

} // namespace quorhw::mtd

#endif
