/*
 * Lists the member disks under a device-mapper device, or the device itself when it is not one.
 * For a dm device it reads /sys/block/<name>/slaves/ and looks again until one or two entries
 * appear. On success *ppslDiskList receives the list, and the caller owns it.
 */
#include <cstdio>
#include <unistd.h>

#include "disk_internal.h"
#include "qlibc/file.h"
#include "quorhw/disk.h"
#include "../../util/raii.h"

namespace {

// A multipath device's slaves may still be coming up: this many looks, a second apart.
constexpr int kSlaveAttempts = 22;

} // namespace

extern "C" int QUORDiskDmSlavesGet(const char *szDevice, SzList **ppslDiskList)
{
	if (!szDevice || !ppslDiskList) {
		QUOR_DISK_BAD_ARG(!szDevice ? "(((void *)0) != szDevice)" : "(NULL != ppslDiskList)");
		return -1;
	}
	qlibc::UniqueSzList list(QLIBCSzListAlloc(1024));
	if (!list) {
		QLOG(LOG_ERR, "Failed to alloc disk list");
		return -1;
	}
	char name[4096];
	if (QUORDevNameGet(szDevice, name, sizeof(name)) != 0) {
		QLOG(LOG_ERR, "Can't get the device name %s", szDevice);
		return -1;
	}
	if (!QUORDiskIsDmDevice(szDevice)) {
		// The raw pointer is lent to the push and taken back, since the call takes SzList** and
		// may change it.
		SzList *l = list.release();
		int pushed = QLIBCSzListPush(&l, name);
		list.reset(l);
		if (pushed < 0) {
			QLOG(LOG_ERR, "Failed to alloc disk list");
			return -1;
		}
		*ppslDiskList = list.release();
		return 0;
	}
	// 4200 bytes leave room for the 19 characters around a name of up to 4095, so the path is
	// never cut.
	char dir[4200];
	snprintf(dir, sizeof(dir), "/sys/block/%s/slaves/", name);
	for (int attempt = 0; attempt < kSlaveAttempts; ++attempt) {
		// The first look does not wait, so the longest run waits 21 seconds.
		if (attempt > 0)
			sleep(1);
		// A missing slaves directory fails at once rather than being retried.
		if (!QLIBCFileCheckDir(dir)) {
			QLOG(LOG_ERR, "slave path is not existed: %s", dir);
			return -1;
		}
		SzList *l = list.release();
		int count = QLIBCFileEnumDir(dir, nullptr, &l, QLIBC_FILE_MATCH_DIR);
		list.reset(l);
		// Zero entries, or more than two, count as not ready and lead to another look.
		if (count == 1 || count == 2) {
			*ppslDiskList = list.release();
			return 0;
		}
	}
	QLOG(LOG_ERR, "Failed to opendir %s", dir);
	return -1;
}
