#include <cerrno>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/proc.h"

extern "C" int QLIBCProcWrite(int fd, const void *buf, int len)
{
	// A negative length would reach write as a huge count and read past buf.
	if (fd < 0 || !buf || len <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	const int saved = errno;
	ssize_t result = -1;
	for (int tries = 0; tries < 3; ++tries) {
		errno = 0;
		result = write(fd, buf, static_cast<size_t>(len));
		if (result >= 0 || errno != EINTR)
			break;
	}
	// Callers judge the result, not errno.
	errno = saved;
	return static_cast<int>(result);
}
