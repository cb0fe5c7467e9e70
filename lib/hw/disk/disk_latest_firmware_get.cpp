/*
 * Finds the newest firmware for a disk model in a JSON compatibility database and copies its name,
 * binary name and build number out. The database is loaded and owned by UniqueJson, and the
 * model's object is found under the info section. Each firmware entry except the default key is
 * ranked by build number; entries without a valid build are skipped. Returns 1 with *pFirmware
 * filled, 0 when the model or a usable firmware is absent, and -1 on bad arguments, a load or
 * parse failure, or a missing binary name.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <json-c/json.h>

#include "disk_compat_internal.h"
#include "qlibc/log.h"
#include "quorhw/disk_compat.h"

namespace {

// The firmware's build number; false when missing or not a 32-bit integer.
bool BuildNumberGet(json_object *firmware, int32_t *build)
{
	json_object *value = nullptr;
	if (!json_object_is_type(firmware, json_type_object) ||
	    !json_object_object_get_ex(firmware, SZK_DISK_COMPATIBILITY_FW_BUILD, &value) ||
	    !json_object_is_type(value, json_type_int))
		return false;
	int64_t n = json_object_get_int64(value);
	// json-c ints are 64-bit: a build of 3000000000 is rejected, not wrapped.
	if (n < INT32_MIN || n > INT32_MAX)
		return false;
	*build = static_cast<int32_t>(n);
	return true;
}

} // namespace

extern "C" int QUORDiskLatestFirmwareGet(const char *szModel, const char *szDbPath, DiskLatestFirmware *pFirmware)
{
	if (!szModel || !szDbPath || !pFirmware) {
		QLOG(LOG_ERR, "Invalid argument");
		return -1;
	}
	quorhw::disk::UniqueJson root = quorhw::disk::CompatibilityDbLoad(szDbPath);
	if (!root) {
		QLOG(LOG_ERR, "Failed to load Compatibility database %s", szDbPath);
		return -1;
	}
	json_object *info = nullptr;
	if (!json_object_object_get_ex(root.get(), SZK_DISK_COMPATIBILITY_INFO, &info) ||
	    !json_object_is_type(info, json_type_object)) {
		QLOG(LOG_ERR, "Failed to parse compatibility info from database");
		return -1;
	}
	json_object *model = quorhw::disk::CompatibilityModelFind(info, szModel);
	if (!model) {
		QLOG(LOG_ERR, "Failed to get info of %s", szModel);
		return 0;
	}

	const char *latestKey = nullptr;
	json_object *latest = nullptr;
	int32_t latestBuild = 0;
	json_object_object_foreach(model, key, firmware)
	{
		if (strcmp(key, SZK_DISK_COMPATIBILITY_DEFAULT_FW) == 0)
			continue;
		int32_t build = 0;
		if (!BuildNumberGet(firmware, &build)) {
			QLOG(LOG_ERR, "Failed to get fw_buildnumber of %s", key);
			continue;
		}
		// Equal builds keep the one listed first.
		if (!latest || build > latestBuild) {
			// The key points into the database object, which lives until this function returns.
			latestKey = key;
			latest = firmware;
			latestBuild = build;
		}
	}
	if (!latest) {
		QLOG(LOG_ERR, "Failed to get the lastest firmware version of %s", szModel);
		return 0;
	}

	// Zeroed: the whole field is copied out, not a single stack byte behind the text.
	char firmBin[sizeof(pFirmware->firm_bin)] = {};
	// *pFirmware is cleared only after this, so a failure leaves it untouched.
	if (QUORJsonStringGet(latest, SZK_DISK_COMPATIBILITY_FIRM_BIN, firmBin, sizeof(firmBin)) != 0) {
		QLOG(LOG_ERR, "Failed to get the fw binary of %s from %s", szModel, szDbPath);
		return -1;
	}
	memset(pFirmware, 0, sizeof(*pFirmware));
	// A key longer than the field is cut to fit, keeping the terminator.
	snprintf(pFirmware->firmware, sizeof(pFirmware->firmware), "%s", latestKey);
	memcpy(pFirmware->firm_bin, firmBin, sizeof(firmBin));
	pFirmware->fw_buildnumber = latestBuild;
	return 1;
}
