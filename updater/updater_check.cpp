// The two checks that look at a patch without installing it: the patch against
// the system on the disk (-d, network install) and a recovery copy (-a).
#include <cstdio>

#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "updater.h"

namespace {

constexpr int kSysDevLen = 32;
constexpr const char *kRecoverySubdir = UPDT_RECOVERY_SUBDIR;

int CompareWithDisk()
{
	char device[kSysDevLen] = "";
	if (QUORDiskSysDevicePathGet(device, sizeof(device)) != 0 || UPDTMountRootPartition(device) != 0) {
		QLOG(LOG_ERR, "fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
		return UPDT_ERR_MOUNT_ROOT;
	}
	SystemIdentity system{};
	int err = 0;
	// Nothing usable installed on the disk: nothing to compare with.
	if (UPDTGetSystemIdentity(UPDT_ROOT_MOUNT_POINT, &system, &err) != 0)
		return UPDT_OK;
	PatchIdentity patch{};
	err = 0;
	if (UPDTGetPatchIdentity(gszUpgradeVolume, &patch, &err) != 0)
		return err;
	err = 0;
	if (UPDTCheckVersion(&system, &patch, 1, 1, &err) != 0)
		return err;
	return UPDT_OK;
}

} // namespace

extern "C" int UPDTCheckOnDisk(void)
{
	int result = CompareWithDisk();
	UPDTUmount(UPDT_ROOT_MOUNT_POINT);
	return result;
}

extern "C" int UPDTCheckRecoverPatch(const char *root)
{
	char path[1024];
	int n = snprintf(path, sizeof(path), "%s%s", root ? root : "", kRecoverySubdir);
	// A cut path would name another directory.
	if (n >= 0 && static_cast<size_t>(n) < sizeof(path) && QUORBootVerifyPatch(path) == 0)
		return 0;
	QLOG(LOG_ERR, "fail to verify recover patch at %s", path);
	return UPDT_ERR_BAD_OPTION;
}
