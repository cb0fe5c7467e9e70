/*
 * Reads the container edition's serial file with the shared reader and copies it under the shared
 * length rule. Argument, open and read failures record their error and return -1.
 */
#include <fcntl.h>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorsdk/serial.h"
#include "raii.h"
#include "serial_internal.h"

// The container edition keeps its serial in a file of its own.
extern "C" int QUORFileSerialNumberGet(char *buf, int len)
{
	if (!buf) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szSerial", 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (len <= 0) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "0 < cbSize", 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueFd fd(open("/usr/quor/etc/quordzms/serial", O_RDONLY | O_CLOEXEC));
	if (!fd) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	// Holds up to 35 characters; a longer file is cut at that point rather than rejected.
	char text[quorsdk::kSerialWorkSize];
	if (quorsdk::SerialReadFd(fd.get(), text) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_READ);
		return -1;
	}
	// A serial of len or more characters gives a zeroed buf and still returns 0.
	return quorsdk::SerialCopyOut(text, buf, len);
}
