/*
 * Clears buf, then reads the key's value from path into it; returns 1 only when the read returns a
 * positive count.
 */
#include <cstring>

#include "qlibc/keyvalue.h"
#include "quorhw/ebox.h"

extern "C" int EBoxInfoValueGet(const char *key, const char *path, char *buf, int len)
{
	if (!key || !path || !buf || len < 1)
		return 0;
	memset(buf, 0, static_cast<size_t>(len));
	return QLIBCFileGetKeyValue(path, key, buf, len, 0) > 0 ? 1 : 0;
}
