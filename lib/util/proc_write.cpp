#include <unistd.h>

#include "proc_exec_internal.h"
#include "qlibc/error.h"
#include "qlibc/proc.h"

extern "C" int QLIBCProcWrite(int fd, const void *buf, int len)
{
	// A negative length would reach write as a huge count and read past buf.
	if (fd < 0 || !buf || len <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	return static_cast<int>(
		qlibc::RetryInterrupted([&] { return write(fd, buf, static_cast<size_t>(len)); }, ssize_t{-1}));
}
