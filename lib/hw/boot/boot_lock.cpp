#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/feature.h"
#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "qlibc/trust.h"
#include "quorhw/boot.h"
#include "quorhw/manutil.h"

#include "../lock_sem_internal.h"

namespace {

constexpr size_t kDevicePathSize = 4096;

// A take gives up after its bound: the set's mode lets anyone hold it for ever.
int SemOp(int semid, short delta)
{
	return quorhw::LockSemOp(semid, delta, QUOR_BOOT_SEM_WAIT_SECONDS);
}

// Writes the one character c to the install reference count ("inc" or "dec" in
// the log); true when it took.
bool WriteInstallFlag(char c, const char *what)
{
	int fd = open(SZF_SYS_INSTALL_FLAG, O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		QLOG_FN(LOG_ERR, "failed to open %s", SZF_SYS_INSTALL_FLAG);
		return false;
	}
	bool ok = QLIBCProcWrite(fd, &c, 1) == 1;
	if (!ok)
		QLOG_FN(LOG_ERR, "failed to %s refcnt on %s", what, SZF_SYS_INSTALL_FLAG);
	close(fd);
	return ok;
}

// A link or foreign directory at the mount point would put the boot partition over
// whatever it leads to; one that others may change could be swapped for one.
bool IsRootDirectory(const char *dir)
{
	int fd = QLIBCTrustDirOpenAt(AT_FDCWD, dir);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

// op 1 mounts device at dir under the boot lock; anything else unmounts and gives it back.
int PartitionMount(const char *device, const char *dir, int op)
{
	char path[kDevicePathSize] = {};
	snprintf(path, sizeof(path), "%s", device);
	if (op != QUOR_BOOT_OP_MOUNT) {
		umount2(dir, UMOUNT_NOFOLLOW);
		QUORBootLockRelease();
		return 0;
	}
	// Without the lock nothing was taken, so nothing is mounted or given back.
	if (!QUORBootLockWait())
		return -1;
	if (QUORBootDeviceMount(path, dir) != 0) {
		QUORBootLockRelease();
		return -1;
	}
	return 0;
}

} // namespace

extern "C" int QUORBootSemGet(int *semid)
{
	if (!semid)
		return 0;
	// The mode, like the key, is shared with the system's other boot-device tools
	// and lets any local process make and use the set, so who made it proves
	// nothing. A set another process made keeps its value (the lock's state) once
	// it has had its unit.
	return quorhw::LockSemGet(QUOR_BOOT_SEM_KEY, 0666, false, semid) ? 1 : 0;
}

extern "C" int QUORBootLockWait(void)
{
	int semid = -1;
	if (!QUORBootSemGet(&semid)) {
		QLOG_FN(LOG_ERR, "QUORBootSemGet fail\n");
		QLOG_FN(LOG_ERR, "Wait fail");
		return 0;
	}
	if (SemOp(semid, -1) < 0) {
		QLOG_FN(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
		QLOG_FN(LOG_ERR, "Wait fail");
		return 0;
	}
	if (!QUORManutilIsUsbBoot())
		return 1;
	if (!WriteInstallFlag('1', "inc")) {
		QUORBootSemSignal();
		return 0;
	}
	return 1;
}

extern "C" int QUORBootSemSignal(void)
{
	int semid = -1;
	if (!QUORBootSemGet(&semid)) {
		QLOG_FN(LOG_ERR, "QUORBootSemGet fail\n");
		return 0;
	}
	if (SemOp(semid, 1) < 0) {
		QLOG_FN(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
		return 0;
	}
	return 1;
}

extern "C" int QUORBootLockRelease(void)
{
	int result = 1;
	if (QUORManutilIsUsbBoot() && !WriteInstallFlag('0', "dec"))
		result = 0;
	if (!QUORBootSemSignal())
		QLOG_FN(LOG_ERR, "Signal fail");
	return result;
}

extern "C" int QUORBootDeviceMount(const char *device, const char *dir)
{
	if (!device || !dir)
		return -1;
	if (QLIBCExec("/bin/mkdir", "-p", dir, nullptr, nullptr) != 0) {
		QLOG_FN(LOG_ERR, "failed to mkdir.");
		return -1;
	}
	if (!IsRootDirectory(dir)) {
		QLOG_FN(LOG_ERR, "%s is not a directory owned by root.", dir);
		return -1;
	}
	int rc = mount(device, dir, "ext2", MS_SILENT, nullptr);
	if (rc == 0)
		return 0;
	// In use: someone else has the partition, a second try would not change that.
	if (errno == EBUSY)
		return rc;
	rc = mount(device, dir, "vfat", MS_SILENT, nullptr);
	if (rc == 0)
		return 0;
	if (errno != EBUSY)
		QLOG_FN(LOG_ERR, "failed to mount boot device %s %s (errno:%d)", device, dir, errno);
	return rc;
}

extern "C" int QUORBootPartitionMount(const char *device, int op)
{
	return PartitionMount(device ? device : QUOR_BOOT_PARTITION, QUOR_BOOT_MOUNT_POINT, op);
}

extern "C" int QUORBootEfiPartitionMount(int op)
{
	const char *device = QLIBCConfIsOruZms() ? QUOR_ORU_EFI_PARTITION : QUOR_BOOT_EFI_PARTITION;
	return PartitionMount(device, QUOR_BOOT_EFI_MOUNT_POINT, op);
}

extern "C" int QUORBootPartitionUnlock(void)
{
	return QUORBootPartitionMount(QLIBCConfIsOruZms() ? QUOR_ORU_BOOT_PARTITION : QUOR_BOOT_PARTITION,
				      QUOR_BOOT_OP_MOUNT);
}

extern "C" int QUORBootPartitionLock(void)
{
	QUORBootPartitionMount(QLIBCConfIsOruZms() ? QUOR_ORU_BOOT_PARTITION : QUOR_BOOT_PARTITION, 0);
	return 0;
}
