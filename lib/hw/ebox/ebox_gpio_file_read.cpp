/*
 * Reads the gpio key from path and parses it as hexadecimal; false when the key is absent or
 * empty, no digits parse, or strtoul sets errno.
 */
#include <cerrno>
#include <cstdlib>

#include "ebox_internal.h"
#include "qlibc/keyvalue.h"

namespace quorhw::ebox {

bool GpioFileRead(const char *path, int *value)
{
	char buf[QUOR_EBOX_GPIO_READ_SIZE] = {};
	if (QLIBCFileGetKeyValue(path, SZK_EBOX_GPIO, buf, sizeof(buf), 0) <= 0)
		return false;
	char *end = nullptr;
	errno = 0;
	unsigned long v = strtoul(buf, &end, 16);
	if (end == buf || errno != 0)
		return false;
	*value = static_cast<int>(v);
	return true;
}

} // namespace quorhw::ebox
