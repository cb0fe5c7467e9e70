/*
 * Returns the temperature cached in a per-disk file, taken as the first integer on its first line,
 * or -1 on any failure.
 */
#include <cstdio>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "quorhw/disk_temp.h"

extern "C" int QUORDiskTemperatureCacheGet(const char *szDiskName)
{
	if (!szDiskName) {
		QLOG(LOG_ERR, "Device Path shouldn't be NULL");
		return -1;
	}
	if (!quorhw::disk::IsSafeName(szDiskName)) {
		QUOR_DISK_BAD_ARG("IsSafeName(szDiskName)");
		return -1;
	}
	char path[256];
	// A name too long for the 256-byte path fails here instead of opening a truncated path.
	if (snprintf(path, sizeof(path), SZF_DISK_TEMPERATURE_FMT, szDiskName) >= static_cast<int>(sizeof(path)))
		return -1;
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp)
		return -1;
	char line[64];
	int temperature = -1;
	if (!fgets(line, sizeof(line), fp.get()) || sscanf(line, "%d", &temperature) != 1)
		return -1;
	return temperature;
}
