// The analyse step: the patch's identity, room on the system partition for the
// system archive, the version and model rules, room on an internal volume for
// the packages of older systems and, in a network install, the system on the disk.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>

#include "qlibc/error.h"
#include "qlibc/feature.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorhw/disk.h"
#include "quorhw/partition.h"
#include "quorsdk/fs.h"
#include "quorsdk/volume.h"
#include "raii.h"
#include "updater.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"
#include "updater_size_internal.h"

namespace {

constexpr const char *kSystemDisk = "/dev/sda";
constexpr const char *kRaidDevice = "/dev/md0";
constexpr const char *kMessageKey = "extramsg";
constexpr const char *kVolumePrefix = "/volume";
constexpr const char *kFunction = "CheckPackageSize";
constexpr int kUniqueCompareLen = 128;
constexpr int kVolumeListSize = 1024;
constexpr int kSysDevLen = 32;
constexpr int kCapacityTextLen = 256;

// Builds below this one keep the packages on an internal volume while upgrading.
constexpr int32_t kBuildNeedsVolumeRoom = 7278;
constexpr int64_t kExtractMarginKB = 10239;
// The new release enlarges system partitions of these sizes when partition 3
// (7 on the cloud-partner edition) starts far enough out.
constexpr int64_t kEnlargedRoomKB = 361431;
constexpr uint64_t kResizableSizes[] = {273042, 530082};
constexpr int64_t kResizableStartAfter = 1333331;

constexpr const char *kSystemSpaceText = "System volume is insufficient to extract upgrade patch, please backup all "
					 "files and restore to factory default.";

void SetExtraMessage(const char *text)
{
	if (UPDTSetMessageValue(kMessageKey, text) < 1)
		QLOG(LOG_ERR, "Failed to QLIBCFileSetKeyValue" QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
}

// Size in bytes of the RAID device that holds the system; false after its log line.
bool RaidRoomBytes(uint64_t *bytes)
{
	qlibc::UniqueFd fd(open(kRaidDevice, O_RDONLY | O_CLOEXEC));
	if (!fd) {
		QLOG(LOG_ERR, "Failed to open [%s]", kRaidDevice);
		return false;
	}
	if (ioctl(fd.get(), BLKGETSIZE64, bytes) != 0) {
		QLOG(LOG_ERR, "Failed to ioctl get size [BLKGETSIZE64]");
		return false;
	}
	return true;
}

// 0 when the room rule passes (or has nothing to check), 16 after its messages.
int CheckVolumeRoom(const PatchIdentity *patch)
{
	// Saturate: a size from the patch must not wrap into a small need.
	const int64_t need = UPDTSaturatingAdd(patch->packageextractsize, patch->packageextractsize);
	qlibc::UniqueSzList list(QLIBCSzListAlloc(kVolumeListSize));
	if (!list) {
		QLOG(LOG_ERR, "%s, err=%d", kFunction, -1);
		return UPDT_ERR_NO_SPACE;
	}
	FSPathFilter filter = {kVolumePrefix, FS_PATH_WANT_RW};
	SzList *raw = list.release();
	int ret = QUORFSPathEnum(&filter, &raw);
	list.reset(raw);
	if (ret != 0) {
		QLOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", QLIBCErrorGet());
		QLOG(LOG_ERR, "%s, err=%d", kFunction, -1);
		return UPDT_ERR_NO_SPACE;
	}

	const int count = list->count;
	int external = 0;
	bool found = false;
	for (int i = 0; i < count && !found; ++i) {
		const char *path = QLIBCSzListGet(list.get(), i);
		VolumePathInfo info = {};
		int kind = QUORVolumePathParse(path, &info) == 1 ? info.path_type : 0;
		if (kind != VOLUME_PATH_INTERNAL) {
			++external;
			continue;
		}
		// Signed, as need is: a negative size asks for nothing.
		int64_t availKB = static_cast<int64_t>(QUORFSGetFSAvailSize(path) / 1024);
		found = availKB > need;
	}

	if (found || external == count) {
		if (external != count)
			QLOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", kFunction, count,
			     external);
		QLOG(LOG_ERR, "%s, err=%d", kFunction, 0);
		return 0;
	}
	QLOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", kFunction, count, external);
	char text[kCapacityTextLen];
	snprintf(text, sizeof(text),
		 "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
		 static_cast<double>(need / 1024 + 1));
	SetExtraMessage(text);
	QLOG(LOG_ERR, "%s, err=%d", kFunction, -1);
	return UPDT_ERR_NO_SPACE;
}

// A network install compares the patch with the system on the disk too; 0 when
// the rule passes or that system cannot be read.
int CheckSystemOnDisk(const PatchIdentity *patch, int isNetworkInstall)
{
	char device[kSysDevLen] = "";
	QUORDiskSysDevicePathGet(device, sizeof(device));
	if (UPDTMountRootPartition(device) != 0) {
		QLOG(LOG_ERR, "fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
		return UPDT_ERR_MOUNT_ROOT;
	}
	// The installed system is the disk's, and only while it is mounted: every
	// record of the run names what is read now.
	UPDTIdentityTake(UPDT_ROOT_MOUNT_POINT);
	SystemIdentity disk = {};
	int err = 0;
	if (UPDTGetSystemIdentity(UPDT_ROOT_MOUNT_POINT, &disk, &err) != 0)
		return 0;
	if (UPDTCheckVersion(&disk, patch, isNetworkInstall, 1, &err) != 0)
		return err;
	return 0;
}

// Steps 1 to 7 of the analyse step; the caller unmounts.
int Analyse(int isNetworkInstall, PatchIdentity *patch)
{
	int err = 0;
	if (UPDTGetPatchIdentity(UPDTPatchDir(), patch, &err) != 0)
		return err;

	if (!UPDTCheckSysPartitionSpace(patch->extractsize)) {
		SetExtraMessage(kSystemSpaceText);
		return UPDT_ERR_NO_SPACE;
	}

	SystemIdentity system = {};
	if (UPDTGetSystemIdentity("/", &system, &err) != 0)
		return err;
	if (UPDTCheckVersion(&system, patch, isNetworkInstall, 0, &err) != 0)
		return err;

	if (strncasecmp(system.unique, patch->unique, kUniqueCompareLen) != 0) {
		QLOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", system.unique, patch->unique);
		return UPDT_ERR_UNIQUE_MISMATCH;
	}

	if (system.buildnumber < kBuildNeedsVolumeRoom) {
		err = CheckVolumeRoom(patch);
		if (err != 0)
			return err;
	}

	if (isNetworkInstall)
		return CheckSystemOnDisk(patch, isNetworkInstall);
	return 0;
}

} // namespace

extern "C" {

int UPDTIsSysPartitionResizable(uint64_t sectors)
{
	const int number = QLIBCConfIsOruZms() ? 7 : 3;
	uint64_t start = 0;
	int32_t type = 0;
	if (RCPartitionConfigs(number, kSystemDisk, &start, &type) == QUOR_PARTITION_FAIL) {
		QLOG(LOG_ERR, "RCPartitionConfigs(/dev/sda%d) failed", number);
		return 0;
	}
	if (static_cast<int64_t>(start) <= kResizableStartAfter) {
		QLOG(LOG_ERR, "System Partition is not resizeable. (%llu)", static_cast<unsigned long long>(start));
		return 0;
	}
	for (uint64_t size : kResizableSizes)
		if (sectors == size)
			return 1;
	return 0;
}

int UPDTCheckSysPartitionSpace(int64_t extractsize)
{
	uint64_t roomKB = 0;
	if (QLIBCConfSupportRaid()) {
		uint64_t bytes = 0;
		if (!RaidRoomBytes(&bytes))
			return 0;
		roomKB = bytes / 1024;
	} else {
		const int number = QLIBCConfIsOruZms() ? 5 : 1;
		uint64_t start = 0;
		int32_t type = 0;
		uint64_t sectors = RCPartitionConfigs(number, kSystemDisk, &start, &type);
		if (sectors == QUOR_PARTITION_FAIL) {
			QLOG(LOG_ERR, "RCPartitionConfigs(/dev/sda%d) failed", number);
			return 0;
		}
		roomKB = UPDTIsSysPartitionResizable(sectors) ? kEnlargedRoomKB : sectors / 2;
	}
	// A 32-bit count of KB: larger partitions wrap, as the installed systems expect.
	const uint32_t room = static_cast<uint32_t>(roomKB);
	// Saturate instead of overflowing on an absurd size from the patch.
	const int64_t wanted = UPDTSaturatingAdd(extractsize, kExtractMarginKB);
	if (wanted < static_cast<int64_t>(room))
		return 1;
	QLOG(LOG_ERR, "System Partition is not sufficient. (%lu < %lld)", static_cast<unsigned long>(room),
	     static_cast<long long>(wanted == INT64_MAX ? INT64_MAX : wanted + 1));
	return 0;
}

int CheckPackageSize(int isNetworkInstall, PatchIdentity *patch)
{
	int err = UPDT_ERR_PATCH_VERSION;
	if (patch) {
		memset(patch, 0, sizeof(*patch));
		err = Analyse(isNetworkInstall, patch);
	} else {
		QLOG(LOG_ERR, "bad parameters");
	}
	// Also when nothing was mounted: a mount left from an earlier run goes too.
	if (isNetworkInstall)
		UPDTUmount(UPDT_ROOT_MOUNT_POINT);
	return err;
}

} // extern "C"
