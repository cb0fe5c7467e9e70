#include <climits>
#include <cstring>

#include "disk_internal.h"
#include "quorhw/disk.h"

extern "C" int QUORDiskNameIndexGet(const char *szName)
{
	if (!szName)
		return -1;
	const char *p = quorhw::disk::SkipDevDir(szName);
	if (strncmp(p, QUOR_DISK_PREFIX, 2) == 0)
		p += 2;
	// Letters count like a spreadsheet's columns: a..z, then aa..zz, and so on.
	long long value = -1;
	for (; *p >= 'a' && *p <= 'z'; ++p) {
		value = value * 26 + 26 + (*p - 'a');
		if (value > INT_MAX)
			return -1;
	}
	return static_cast<int>(value);
}
