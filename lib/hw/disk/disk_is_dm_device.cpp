/*
 * Tells whether a device is a device-mapper device by comparing the major number in its /sys/block
 * dev file with the major listed for "device-mapper" in the kernel's device table. That major is
 * looked up once and cached in gDmMajor.
 */
#include <atomic>
#include <cstdio>
#include <cstring>

#include "disk_internal.h"
#include "qlibc/file.h"
#include "quorhw/disk.h"
#include "../../util/raii.h"

namespace {

// The device-mapper major number, -1 until found; kept for the process's life.
std::atomic<int> gDmMajor{-1};

int DmMajorLookup()
{
	qlibc::UniqueFile fp(fopen(SZF_PROC_DEVICES, "re"));
	if (!fp) {
		QLOG(LOG_ERR, "fopen %s failed", SZF_PROC_DEVICES);
		return -1;
	}
	char line[64];
	while (fgets(line, sizeof(line), fp.get())) {
		int major = 0;
		char name[256];
		// A line longer than 63 characters is read in pieces, and a piece does not match unless it
		// splits into a number and the exact name.
		if (sscanf(line, "%d %255s\n", &major, name) == 2 && strcmp(name, "device-mapper") == 0)
			return major;
	}
	return -1;
}

} // namespace

extern "C" int QUORDiskIsDmDevice(const char *szDevice)
{
	if (!szDevice) {
		QUOR_DISK_BAD_ARG("((void *)0) != szDevice");
		return 0;
	}
	char name[32];
	if (QUORDevNameGet(szDevice, name, sizeof(name)) != 0) {
		QLOG(LOG_ERR, "Failed to get device name of %s", szDevice);
		return 0;
	}
	char path[64];
	// The 31-character name limit keeps this within 64 bytes: 11 + 31 + 4 + 1 = 47.
	snprintf(path, sizeof(path), "/sys/block/%s/dev", name);
	if (!QLIBCFileIsRegular(path))
		return 0;
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLOG(LOG_ERR, "fopen %s failed", path);
		return 0;
	}
	char line[32];
	if (!fgets(line, sizeof(line), fp.get())) {
		QLOG(LOG_ERR, "Failed to read from %s", path);
		return 0;
	}
	int major = 0, minor = 0;
	if (sscanf(line, "%d:%d", &major, &minor) != 2) {
		QLOG(LOG_ERR, "content is not major:minor : %s", line);
		return 0;
	}
	int dm = gDmMajor.load();
	// A failed lookup is not cached, so the next call tries again; concurrent first calls each
	// store the same value.
	if (dm < 0) {
		dm = DmMajorLookup();
		if (dm >= 0)
			gDmMajor.store(dm);
	}
	// Any failure along the way gives 0, the same as "not device-mapper".
	return dm >= 0 && major == dm ? 1 : 0;
}
