#include <fcntl.h>

#include "quorhw/disk.h"

extern "C" int QUORBiosOpen(void)
{
	// Not inherited by the tools the callers run.
	return open(SZF_QUOR_BIOS, O_RDWR | O_CLOEXEC);
}
