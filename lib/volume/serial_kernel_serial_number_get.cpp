/*
 * Reads the plain or custom serial from its kernel proc file and copies it under the shared length
 * rule.
 */
#include <fcntl.h>

#include "qlibc/error.h"
#include "quorsdk/serial.h"
#include "raii.h"
#include "serial_internal.h"

extern "C" int QUORKernelSerialNumberGet(char *buf, int len, int kind)
{
	if (!buf || len <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	const char *path;
	// Any other kind returns -1 without recording an error.
	if (kind == SERIAL_NUMBER_KIND_PLAIN)
		path = "/proc/sys/kernel/quor_serial";
	else if (kind == SERIAL_NUMBER_KIND_CUSTOM)
		path = "/proc/sys/kernel/quor_custom_serial";
	else
		return -1;
	qlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
	// A failed open returns -1 with no error recorded, unlike the file and chassis getters.
	if (!fd)
		return -1;
	char text[quorsdk::kSerialWorkSize];
	if (quorsdk::SerialReadFd(fd.get(), text) != 0)
		return -1;
	return quorsdk::SerialCopyOut(text, buf, len);
}
