#include <cerrno>
#include <fcntl.h>

#include "mtd_internal.h"

extern "C" int QUORMTDOpenPartition(const char *device, int flags)
{
	// No mode is passed, and a missing device node must not turn into a plain file.
	if (!device || (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
		MTD_LOG("parameter error");
		return -1;
	}
	int fd = open(device, flags | O_CLOEXEC);
	if (fd < 0)
		MTD_LOG("fail to open mtd device %s, errno = %d", device, errno);
	return fd;
}
