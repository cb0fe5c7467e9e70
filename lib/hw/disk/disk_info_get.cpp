/*
 * Builds one disk record from a device path. The path is parsed into path_info, and the partition
 * number is removed to give the base device. The record then gets the disk's name, model, byte
 * size from sysfs, secure-erase state and logical block size. The record is calloc'd and owned by
 * a unique_ptr until it is handed out, so each failing step frees it. Returns 1 with *out set, and
 * -1 otherwise with *out untouched.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "disk_list_internal.h"
#include "qlibc/proc.h"
#include "quorhw/disk.h"
#include "quorhw/disk_info.h"

namespace {

using quorhw::disk::DiskInfoDeleter;

// Bytes per sector of the sysfs size file.
constexpr uint64_t kSectorSize = 512;

// Only the last path component names the sysfs entry: "/dev/sda" reads /sys/block/sda/size.
bool SizeGet(const char *devPath, uint64_t *size)
{
	const char *slash = strrchr(devPath, '/');
	char path[256];
	// A name too long for the buffer fails rather than opening a cut path.
	if (snprintf(path, sizeof(path), "/sys/block/%s/size", slash ? slash + 1 : devPath) >=
	    static_cast<int>(sizeof(path))) {
		QLOG(LOG_ERR, "Failed to open %s", path);
		return false;
	}
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLOG(LOG_ERR, "Failed to open %s", path);
		return false;
	}
	unsigned long long sectors = 0;
	// Only end of file fails; content that is not a number leaves sectors at 0, so the size is 0.
	if (fscanf(fp.get(), "%llu", &sectors) == EOF) {
		QLOG(LOG_ERR, "Failed to get size\n");
		return false;
	}
	*size = sectors * kSectorSize;
	return true;
}

// Reads the kernel's logical block size for a bare disk name.
bool LogicalBlockSizeGet(const char *name, int32_t *value)
{
	char path[4096];
	snprintf(path, sizeof(path), "%s/%s/%s", "/sys/block", name, "queue/logical_block_size");
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLOG(LOG_ERR, "Fail to fopen [%s]. errno=%m", path);
		return false;
	}
	char line[128];
	if (!QLIBCProcFgets(line, sizeof(line), fp.get())) {
		QLOG(LOG_ERR, "Fail to get disk logical block size");
		return false;
	}
	*value = static_cast<int32_t>(strtol(line, nullptr, 10));
	return true;
}

} // namespace

extern "C" int QUORDiskInfoGet(const char *szDisk, DiskInfo **out)
{
	if (!szDisk || !out) {
		QLOG(LOG_ERR, "bad paramters");
		return -1;
	}
	// Zeroed, so the temperature, the erase flag and (while erasing) the block size stay 0 unless
	// set.
	std::unique_ptr<DiskInfo, DiskInfoDeleter> info(static_cast<DiskInfo *>(calloc(1, sizeof(DiskInfo))));
	if (!info) {
		QLOG(LOG_ERR, "Failed to calloc for %s, errno=%m", szDisk);
		return -1;
	}
	if (QUORDiskPathParse(szDisk, &info->path_info) != 0) {
		QLOG(LOG_ERR, "Failed to parse disk path %s", szDisk);
		return -1;
	}
	char base[QUOR_DISK_PATH_SIZE];
	if (QUORDiskPartitionNumRemove(szDisk, base, sizeof(base)) != 0) {
		QLOG(LOG_ERR, "Failed to parse disk path %s", szDisk);
		return -1;
	}
	// Only the first four characters are compared; SkipDevDir then strips "/dev/" when it is
	// present.
	const bool hasDevDir = strncmp(base, QUOR_DEV_DIR, 4) == 0;
	const char *name = hasDevDir ? quorhw::disk::SkipDevDir(base) : base;
	// The name becomes a path component under /sys/block and must not be cut:
	// a shortened name would describe another disk.
	if (!quorhw::disk::IsSafeName(name) || strlen(name) >= sizeof(info->name)) {
		QLOG(LOG_ERR, "Failed to parse disk path %s", szDisk);
		return -1;
	}
	char devPath[QUOR_DISK_PATH_SIZE];
	// A bare base gets "/dev/" in front: "sda" becomes "/dev/sda".
	if (snprintf(devPath, sizeof(devPath), "%s%s", hasDevDir ? "" : "/dev/", base) >= static_cast<int>(sizeof(devPath))) {
		QLOG(LOG_ERR, "Failed to parse disk path %s", szDisk);
		return -1;
	}
	strcpy(info->name, name);

	// A missing model is not fatal; the field is left all zero.
	if (QUORLnxDiskModelGet(devPath, info->model, sizeof(info->model)) != 0)
		memset(info->model, 0, sizeof(info->model));
	if (!SizeGet(devPath, &info->size))
		return -1;
	// During a secure erase the logical block size is never read and stays 0.
	if (QUORDiskIsSecureErasing(devPath)) {
		// The erase owns the disk: its queue is not to be asked.
		info->secure_erasing = 1;
	} else if (!LogicalBlockSizeGet(name, &info->logical_block_size)) {
		QLOG(LOG_ERR, "Fail to get disk logical block size");
		return -1;
	}
	strcpy(info->path, devPath);
	*out = info.release();
	return 1;
}
