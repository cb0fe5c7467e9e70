/*
 * Lists cached disks in the drive-bundle containers and narrows them to bundle SSDs or Quorvane
 * drives, depending on kind. QUORDiskInfoListFilter drops each node its reject callback returns 1
 * for, and system-disk records are dropped first. Any other kind gets only that first filter. The
 * two wrappers fix kind.
 */
#include <cstdint>
#include <cstring>
#include <memory>

#include "qlibc/log.h"
#include "quorhw/disk_attr.h"
#include "quorhw/disk_info.h"
#include "quorhw/drive_bundle.h"

namespace {

// Records of the system disk are named sysd: never a drive of either kind.
int RejectCommon(DiskInfoList *node)
{
	return !node->info || strstr(node->info->path, "sysd") ? 1 : 0;
}

int RejectNotBundleSsd(DiskInfoList *node)
{
	int ret = QUORDriveBundleIsBundleSsd(node->info->path);
	if (ret < 0)
		QLOG(LOG_ERR, "Failed to check if %s is bundle ssd", node->info->path);
	// Both an error (negative) and a plain no (0) reject the disk.
	return ret < 1 ? 1 : 0;
}

int RejectNotQuorvane(DiskInfoList *node)
{
	int ret = QUORDiskIsQuorvane(node->info->path);
	if (ret < 0)
		QLOG(LOG_ERR, "Failed to check if %s is bundle drive", node->info->path);
	return ret < 1 ? 1 : 0;
}

struct ListFree {
	void operator()(DiskInfoList *list) const { QUORDiskInfoListFree(list); }
};

} // namespace

extern "C" int QUORDriveBundleDiskEnum(DiskInfoList **list, int kind)
{
	if (!list) {
		QLOG(LOG_ERR, "Invalid input arguments");
		return -1;
	}
	const uint32_t mask = QUOR_DRIVE_BUNDLE_CONTAINER_MASK;
	const DiskEnumFilter filter = {&mask};
	DiskInfoList *found = nullptr;
	int count = QUORDiskInfoEnumCached(&filter, &found);
	// Holding the list here frees it on every early return. The release and reset around the
	// filter calls are needed because the filters may replace the head pointer.
	std::unique_ptr<DiskInfoList, ListFree> disks(found);
	if (count < 0) {
		QLOG(LOG_ERR, "Failed to enum all disk");
		return count;
	}
	if (count == 0)
		return 0;
	found = disks.release();
	count = QUORDiskInfoListFilter(&found, RejectCommon);
	if (count > 0 && kind == QUOR_DRIVE_BUNDLE_ENUM_BUNDLE_SSD)
		count = QUORDiskInfoListFilter(&found, RejectNotBundleSsd);
	else if (count > 0 && kind == QUOR_DRIVE_BUNDLE_ENUM_QUORVANE)
		count = QUORDiskInfoListFilter(&found, RejectNotQuorvane);
	disks.reset(found);
	// When nothing survives, the list is freed, *list is left untouched and 0 is returned.
	if (count <= 0)
		return 0;
	*list = disks.release();
	return count;
}

extern "C" int QUORDriveBundleQuorvaneDiskEnum(DiskInfoList **list)
{
	return QUORDriveBundleDiskEnum(list, QUOR_DRIVE_BUNDLE_ENUM_QUORVANE);
}

extern "C" int QUORDriveBundleBundleSsdEnum(DiskInfoList **list)
{
	return QUORDriveBundleDiskEnum(list, QUOR_DRIVE_BUNDLE_ENUM_BUNDLE_SSD);
}
