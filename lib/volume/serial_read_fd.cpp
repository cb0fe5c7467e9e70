/*
 * Implements the serial readers' shared steps: a bounded read that strips one newline, and a copy
 * that enforces the caller's buffer length.
 */
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "qlibc/error.h"
#include "serial_internal.h"

namespace quorsdk {

int SerialReadFd(int fd, char (&text)[kSerialWorkSize])
{
	memset(text, 0, sizeof(text));
	size_t got = 0;
	// Loops because read may return fewer bytes than asked. The loop stops at 35 bytes or at end
	// of file, so the zeroed last byte keeps text terminated.
	while (got < kSerialWorkSize - 1) {
		ssize_t n = read(fd, text + got, kSerialWorkSize - 1 - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	// Only one trailing newline is removed; e.g. "AB\n" becomes "AB", but "AB\n\n" keeps one
	// newline.
	if (got > 0 && text[got - 1] == '\n')
		text[got - 1] = '\0';
	return 0;
}

int SerialCopyOut(const char *text, char *buf, int len)
{
	size_t n = strlen(text);
	// With len 36, a 35-character serial fits together with its NUL; with len 10, the same serial
	// is rejected.
	if (n < static_cast<size_t>(len)) {
		memcpy(buf, text, n + 1);
		return 0;
	}
	memset(buf, 0, static_cast<size_t>(len));
	QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
	return 0;
}

} // namespace quorsdk
