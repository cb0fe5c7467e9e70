#include <cerrno>
#include <cstdarg>
#include <syslog.h>

#include "quorha/ha_log.h"

extern "C" void HALogPrint(int priority, const char *format, ...)
{
	// "%m" in the caller's text names the errno the caller saw.
	int saved = errno;
	openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
	va_list ap;
	va_start(ap, format);
	errno = saved;
	vsyslog(priority, format, ap);
	va_end(ap);
	errno = saved;
}
