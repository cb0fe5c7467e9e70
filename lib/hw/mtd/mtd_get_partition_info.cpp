#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "mtd_internal.h"
#include "qlibc/proc.h"

namespace {

// One whole entry; a read cut short by the driver is continued, only the
// device's end or an error leaves it incomplete.
bool ReadEntry(int fd, unsigned char *entry)
{
	int got = 0;
	while (got < QUOR_MTD_FIS_ENTRY_SIZE) {
		int n = QLIBCProcRead(fd, entry + got, QUOR_MTD_FIS_ENTRY_SIZE - got);
		if (n <= 0)
			return false;
		got += n;
	}
	return true;
}

} // namespace

extern "C" int QUORMTDGetPartitionInfo(const char *device, FisDirectoryEntry *buf, int size, int *used)
{
	if (!device || !used || (buf && size <= 0) || (!buf && size != 0)) {
		MTD_LOG("parameter error");
		return -1;
	}
	int fd = open(device, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		MTD_LOG("fail to open mtd device, errno = %d", errno);
		return -1;
	}
	unsigned char entry[QUOR_MTD_FIS_ENTRY_SIZE];
	int bytes = 0;
	int count = 0;
	for (;;) {
		memset(entry, 0, sizeof(entry));
		errno = 0;
		if (!ReadEntry(fd, entry)) {
			MTD_LOG("failed to read from %s(errno = %d)", device, errno);
			break;
		}
		if (entry[0] == 0xFF) {
			*used = bytes;
			close(fd);
			return count;
		}
		// The byte count is an int for the caller; a directory that large is not one.
		if (bytes > INT_MAX - QUOR_MTD_FIS_ENTRY_SIZE) {
			MTD_LOG("not enough memory");
			break;
		}
		bytes += QUOR_MTD_FIS_ENTRY_SIZE;
		count++;
		if (!buf)
			continue;
		if (bytes > size) {
			MTD_LOG("not enough memory");
			break;
		}
		memcpy(buf + (count - 1), entry, sizeof(entry));
	}
	close(fd);
	return -1;
}
