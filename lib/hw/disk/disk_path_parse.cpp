/*
 * Splits a disk path into its container kind, disk index, unit, slot and partition number, and
 * writes the caller's DiskPathInfo only when the whole parse succeeds. The port type decides both
 * the container and how the index is read: expansion units from their letters, nvc and sysd disks
 * by their own numbering, and all others by letter position.
 */
#include <cstdio>
#include <cstring>

#include "disk_internal.h"
#include "quorhw/disk.h"
#include "quorhw/disk_info.h"
#include "quorhw/disk_port.h"
#include "quorhw/ebox.h"

namespace {

constexpr int kBaseSize = 32; // a kernel disk name with its terminator

} // namespace

extern "C" int QUORDiskPathParse(const char *szDisk, DiskPathInfo *out)
{
	if (!szDisk || !out) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	const DiskPortType type = QUORExternalDiskPortCheck(szDisk);
	if (type == DISK_PORT_TYPE_UNKNOWN) {
		QLOG(LOG_ERR, "bad paramters: unknown device, disk path: %s", szDisk);
		return -1;
	}
	const char *name = quorhw::disk::SkipDevDir(szDisk);
	// A name of 32 or more characters is refused, since base could not hold it.
	if (strlen(name) >= static_cast<size_t>(kBaseSize)) {
		QLOG(LOG_ERR, "bad paramters: disk name too long, disk path: %s", szDisk);
		return -1;
	}
	char base[kBaseSize];
	DiskPathInfo info = {};
	// The partition number is 0 for a whole disk, and base receives the name without its number.
	info.partition = QUORDiskPartitionNumGet(name, base, sizeof(base));
	info.slot = -1;

	int container = DISK_CONTAINER_INTERNAL;
	// An unmapped port type is only logged, and the container stays internal.
	if (QUORDiskPortToContainer(type, &container) != 0)
		QLOG(LOG_ERR, "Unknown diskType");
	info.container = container;

	if (type == DISK_PORT_TYPE_EUNIT) {
		// sd, the letter of the eSATA port carrying the unit, then the disk's.
		if (strncmp(base, QUOR_DISK_PREFIX, 2) != 0 || base[2] < 'a' || base[2] > 'z') {
			QLOG(LOG_ERR, "bad paramters: unknown device, disk path: %s", szDisk);
			return -1;
		}
		const char *letters = base + strlen(QUOR_DISK_PREFIX);
		// The first letter picks the unit, counted from 1; for example, "sdb" gives unit 2.
		info.unit = letters[0] - 'a' + 1;
		if (letters[1] == '\0') {
			// With a single letter the index equals the unit number.
			info.index = info.unit;
		} else {
			// The unit lists whole disks: a partition counts as its disk.
			char path[64];
			snprintf(path, sizeof(path), "/dev/%s", base);
			char unitName[32];
			int position = QUORDiskEBoxNameGet(path, unitName, sizeof(unitName));
			// The enclosure lookup counts positions from 0, and a failed lookup leaves the index
			// at 0.
			info.index = position < 0 ? 0 : position + 1;
		}
	} else if (strstr(szDisk, "nvc")) {
		if (QUORDiskIndexAndSlotGet(szDisk, &info.index, &info.slot) != 0) {
			QLOG(LOG_ERR, "get disk index and slot fail");
			return -1;
		}
	} else if (strstr(szDisk, "sysd")) {
		// The "*" after %d is a literal, so the conversion count stays 1 whether or not it
		// matches.
		if (sscanf(base, "sysd%d*", &info.index) != 1) {
			QLOG(LOG_ERR, "failed to parse %s index from %s", "sysd", szDisk);
			return -1;
		}
	} else {
		// The index counts from 1: "/dev/sda" gives 0 from the helper, hence 1, and a name with no
		// letters gives -1, hence 0.
		info.index = QUORDiskNameIndexGet(szDisk) + 1;
	}
	*out = info;
	return 0;
}
