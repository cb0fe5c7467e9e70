#include <atomic>
#include <cstdint>
#include <sys/ioctl.h>
#include <unistd.h>

#include "quorhw/disk.h"
#include "quorhw/ebox.h"

namespace {

// Set once to 1, never back: a refusal is asked again on the next call.
std::atomic<int> permitted{0};

} // namespace

extern "C" int QUOREBoxIsPermitted(void)
{
	if (permitted.load(std::memory_order_relaxed) == 1)
		return 1;
	int fd = QUORBiosOpen();
	if (fd < 0)
		return permitted.load(std::memory_order_relaxed);
	int32_t answer = 0;
	int rc = ioctl(fd, QUOR_IOCTL_EBOX_PERMISSION, &answer);
	close(fd);
	if (rc == 0 && answer != 0 && answer != 3)
		permitted.store(1, std::memory_order_relaxed);
	return permitted.load(std::memory_order_relaxed);
}
