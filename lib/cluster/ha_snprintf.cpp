#include <cstdarg>
#include <cstdio>

#include "quorha/ha_log.h"

extern "C" int HASnprintf(char *buf, int len, const char *format, ...)
{
	// A negative length would reach vsnprintf as a huge size.
	if (!buf || len <= 0 || !format)
		return -1;
	va_list ap;
	va_start(ap, format);
	int n = vsnprintf(buf, static_cast<size_t>(len), format, ap);
	va_end(ap);
	if (n < 0 || static_cast<unsigned>(n) >= static_cast<unsigned>(len))
		return -1;
	return n;
}
