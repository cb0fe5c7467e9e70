/*
 * Reports whether a disk is a bundle SSD, returning 1 for yes, 0 for no and -1 on error. The
 * cached disk attribute answers first. Only a positive return from the cache lookup leads to the
 * live check, which requires an SSD, a supported disk on the installed system, and a model
 * configuration reported as bundle.
 */
#include <cstdlib>

#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "quorhw/disk_attr.h"
#include "quorhw/disk_compat.h"
#include "quorhw/drive_bundle.h"

namespace {

// Size of the buffer that receives the cached attribute string.
constexpr int kCacheLen = 32;

// Without the storage service's answer: an SSD supported on the installed
// system whose model the database lists as a bundle drive.
int IsBundleSsdLive(const char *disk)
{
	if (!disk) {
		QLOG(LOG_ERR, "Invalide input parameters");
		return -1;
	}
	// A negative answer is an error, zero means not an SSD, so only SSDs go on to the
	// compatibility check.
	int ssd = QUORDiskIsSsd(disk);
	if (ssd < 0) {
		QLOG(LOG_ERR, "Failed to check if %s is ssd", disk);
		return -1;
	}
	if (ssd == 0)
		return 0;
	if (QUORDiskCompatibilityGetInstalled(disk, 1) != DISK_COMPATIBILITY_SUPPORT)
		return 0;
	DriveBundleModelConf *conf = nullptr;
	int ret = QUORDriveBundleModelConfGet(disk, &conf);
	// Only the lookup's return code is used, so the configuration is freed at once.
	QUORDriveBundleModelConfFree(&conf);
	if (ret < 0) {
		QLOG(LOG_ERR, "Failed to get model conf for %s", disk);
		return -1;
	}
	return ret == QUOR_DRIVE_BUNDLE_CONF_BUNDLE ? 1 : 0;
}

} // namespace

extern "C" int QUORDriveBundleIsBundleSsd(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLOG(LOG_ERR, "Invalid input parameters");
		return -1;
	}
	char cached[kCacheLen];
	int ret = QUORDiskGetAttrStrFromCache(szDiskPath, DISK_ATTR_CACHE_IS_BUNDLE_SSD, cached, sizeof(cached));
	if (ret < 0) {
		QLOG(LOG_ERR, "Failed to get is bundle ssd from cache");
		return -1;
	}
	if (ret == 0)
		return strtol(cached, nullptr, 10) == 1 ? 1 : 0;
	return IsBundleSsdLive(szDiskPath);
}
