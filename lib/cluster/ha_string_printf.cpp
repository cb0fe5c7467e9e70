/*
 * Formats into a std::string, cut to 4095 characters; the result is empty if allocating the string
 * fails.
 */
#include <cstdarg>
#include <cstdio>
#include <string>

#include "ha_internal.h"

std::string HAStringPrintf(const char *format, ...) noexcept
{
	char buf[4096] = {};
	va_list ap;
	va_start(ap, format);
	vsnprintf(buf, sizeof(buf), format, ap);
	va_end(ap);
	try {
		return std::string(buf);
	} catch (...) {
		return std::string();
	}
}
