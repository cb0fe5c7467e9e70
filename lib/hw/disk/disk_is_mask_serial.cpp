#include <cstdio>

#include "../../util/raii.h"
#include "disk_attr_internal.h"
#include "qlibc/lock.h"
#include "qlibc/proc.h"
#include "quorhw/disk.h"
#include "quorhw/disk_attr.h"

namespace {

// Seconds a process waits for another one refreshing the same disk.
constexpr int kLockWaitSeconds = 3;

// The lock file's descriptor, unlocked and closed on scope exit; a descriptor
// whose lock was not taken is only closed.
class MaskSerialLock {
public:
	explicit MaskSerialLock(const char *path) { locked_ = QLIBCFileLockTimeByFile(path, 1, kLockWaitSeconds, &fd_) == 1; }
	~MaskSerialLock()
	{
		if (locked_)
			QLIBCFileUnlockByFile(fd_);
		else
			qlibc::UniqueFd closer(fd_);
	}
	MaskSerialLock(const MaskSerialLock &) = delete;
	MaskSerialLock &operator=(const MaskSerialLock &) = delete;
	bool Locked() const { return locked_; }

private:
	int fd_ = -1;
	bool locked_ = false;
};

} // namespace

extern "C" int QUORDiskIsMaskSerial(const char *szDiskPath)
{
	char name[quorhw::disk::kDiskNameSize];
	if (!szDiskPath || !quorhw::disk::DiskNameFromPath(szDiskPath, name, sizeof(name)))
		return 0;
	int value = 0;
	if (QUORDiskCacheFileIntGet(szDiskPath, SZK_DISK_ATTR_MASK_SERIAL, &value) == 0)
		return value == 1 ? 1 : 0;
	// Only the maker's rotational disks have their serial masked; the storage
	// service is asked to state it for them.
	if (QUORDiskIsSsd(szDiskPath) != 0 || QUORDiskIsQuorvane(szDiskPath) != 1)
		return 0;
	QLOG(LOG_ERR, "Failed to get %s status of %s, retry it", SZK_DISK_ATTR_MASK_SERIAL, szDiskPath);

	char lockPath[4096];
	snprintf(lockPath, sizeof(lockPath), SZF_DISK_MASK_SERIAL_LOCK, name);
	MaskSerialLock lock(lockPath);
	if (lock.Locked()) {
		// Another process may have refreshed it while this one waited.
		if (QUORDiskCacheFileIntGet(szDiskPath, SZK_DISK_ATTR_MASK_SERIAL, &value) == 0)
			return value == 1 ? 1 : 0;
		if (QLIBCExec(SZF_QUORSTORAGE_TOOL, "--reset-disk-attr", name, "serial-mask", nullptr) < 0)
			QLOG(LOG_ERR, "Failed to re-set %s status of %s", SZK_DISK_ATTR_MASK_SERIAL, szDiskPath);
	}
	if (QUORDiskCacheFileIntGet(szDiskPath, SZK_DISK_ATTR_MASK_SERIAL, &value) != 0) {
		QLOG(LOG_ERR, "Failed to re-get %s status of %s", SZK_DISK_ATTR_MASK_SERIAL, szDiskPath);
		return 0;
	}
	return value == 1 ? 1 : 0;
}
