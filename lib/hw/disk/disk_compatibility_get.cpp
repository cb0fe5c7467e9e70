/*
 * Decides whether a disk is compatible at a given build and nano version by looking it up in its
 * per-model database. QUORDiskCompatibilityGet gathers the disk's trimmed model, its firmware from
 * SMART and the database path. CompatibilityVerdictGet then loads the JSON, finds the model entry
 * and its firmware timeline, and lets QUORDiskCompatibilityTimelineGet choose the verdict for the
 * version. QUORDiskCompatibilityGetInstalled supplies the version read from the installed version
 * file. Every failure comes back as DISK_COMPATIBILITY_ERROR rather than as a separate return
 * code.
 */
#include <cstdio>

#include <json-c/json.h>

#include "disk_compat_internal.h"
#include "qlibc/feature.h"
#include "qlibc/file.h"
#include "qlibc/log.h"
#include "qlibc/str.h"
#include "quorhw/disk.h"
#include "quorhw/disk_attr.h"
#include "quorhw/disk_compat.h"
#include "quorhw/smart_read.h"

namespace {

// The member key as an object; a value of any other type counts as missing.
json_object *ObjectMember(json_object *obj, const char *key)
{
	json_object *value = nullptr;
	// Returns nullptr both when the key is absent and when it holds a non-object.
	if (!json_object_object_get_ex(obj, key, &value) || !json_object_is_type(value, json_type_object))
		return nullptr;
	return value;
}

} // namespace

namespace quorhw::disk {

DiskCompatibilityResult CompatibilityVerdictGet(const char *dbPath, const char *model, const char *firmware, int build,
						int nano)
{
	if (!QLIBCFileIsRegular(dbPath)) {
		QLOG(LOG_ERR, "Compatibility database %s is not exist", dbPath);
		return DISK_COMPATIBILITY_ERROR;
	}
	// root owns the parsed tree, so every return below releases it.
	UniqueJson root = CompatibilityDbLoad(dbPath);
	if (!root) {
		QLOG(LOG_ERR, "Failed to load Compatibility database %s", dbPath);
		return DISK_COMPATIBILITY_ERROR;
	}
	json_object *info = ObjectMember(root.get(), SZK_DISK_COMPATIBILITY_INFO);
	if (!info) {
		QLOG(LOG_ERR, "Failed to parse compatibility database %s", dbPath);
		return DISK_COMPATIBILITY_ERROR;
	}
	char version[32];
	// For example, build 42 and nano 7 give "42.7", which the timeline parses back into its two
	// numbers.
	snprintf(version, sizeof(version), "%d.%d", build, nano);

	json_object *modelInfo = CompatibilityModelFind(info, model);
	// A model with no entry is unverified, not an error.
	if (!modelInfo)
		return DISK_COMPATIBILITY_UNVERIFIED;
	// A firmware with no entry of its own falls back to the default firmware timeline.
	json_object *timeline = ObjectMember(modelInfo, firmware);
	if (!timeline) {
		timeline = ObjectMember(modelInfo, SZK_DISK_COMPATIBILITY_DEFAULT_FW);
		// This message covers only a missing default key. A default that is present but not an
		// object still fails at the next check, without this log.
		if (!json_object_object_get_ex(modelInfo, SZK_DISK_COMPATIBILITY_DEFAULT_FW, nullptr))
			QLOG(LOG_ERR, "There's no default firmware for disk model info %s",
			     json_object_to_json_string(modelInfo));
	}
	if (!timeline) {
		QLOG(LOG_ERR, "Failed to get default time line for disk model %s firmware %s", model, firmware);
		QLOG(LOG_ERR, "Failed to get compatibility info");
		return DISK_COMPATIBILITY_ERROR;
	}
	int verdict = DISK_COMPATIBILITY_ERROR;
	// A return of 0 can still leave DISK_COMPATIBILITY_ERROR in verdict when the chosen interval
	// is malformed, and that value is passed through.
	if (QUORDiskCompatibilityTimelineGet(timeline, version, &verdict) != 0) {
		QLOG(LOG_ERR, "Failed to get compatibility timeline from database");
		return DISK_COMPATIBILITY_ERROR;
	}
	return static_cast<DiskCompatibilityResult>(verdict);
}

} // namespace quorhw::disk

extern "C" DiskCompatibilityResult QUORDiskCompatibilityGet(const char *szDiskPath, int build, int nano, int force)
{
	if (!szDiskPath) {
		QLOG(LOG_ERR, "Invalid argument");
		return DISK_COMPATIBILITY_ERROR;
	}
	// force skips the feature switch. Without it, a platform lacking the feature gets
	// NOT_EVALUATED before any disk is read.
	if (!force && !QLIBCConfSupportDiskCompatibility())
		return DISK_COMPATIBILITY_NOT_EVALUATED;

	char model[64] = "";
	if (QUORLnxDiskModelGet(szDiskPath, model, sizeof(model)) != 0) {
		QLOG(LOG_ERR, "Failed to get Disk Model name %s", szDiskPath);
		return DISK_COMPATIBILITY_ERROR;
	}
	// A trim result of zero or below, an empty model included, is treated as failure.
	if (QLIBCStrTrimSpace(model, nullptr) <= 0) {
		QLOG(LOG_ERR, "Failed to trim space %s", szDiskPath);
		return DISK_COMPATIBILITY_ERROR;
	}
	char firmware[64] = "";
	char serial[64] = "";
	// The firmware text is used as the key into the model's entry, so failing to read it fails the
	// whole check.
	if (SmartFirmAndSerialRead(szDiskPath, firmware, sizeof(firmware), serial, sizeof(serial)) != 0) {
		QLOG(LOG_ERR, "Failed to get firmware and SN of %s", szDiskPath);
		return DISK_COMPATIBILITY_ERROR;
	}
	char dbPath[4095] = "";
	if (QUORDiskCompatibilityDbPathGet(szDiskPath, dbPath, sizeof(dbPath)) != 0) {
		QLOG(LOG_ERR, "Failed to get database path on %s", szDiskPath);
		return DISK_COMPATIBILITY_ERROR;
	}
	const DiskCompatibilityResult verdict =
		quorhw::disk::CompatibilityVerdictGet(dbPath, model, firmware, build, nano);
	// The maker's own disks get a verdict of their own for "not_support".
	if (verdict == DISK_COMPATIBILITY_NOT_SUPPORT && QUORDiskIsQuorvane(szDiskPath) == 1)
		return DISK_COMPATIBILITY_NOT_SUPPORT_QUORVANE;
	return verdict;
}

extern "C" DiskCompatibilityResult QUORDiskCompatibilityGetInstalled(const char *szDiskPath, int force)
{
	int build = 0, nano = 0;
	// Unparsable numbers in the version file become zeros there, so only missing keys stop the
	// check here.
	if (QUORDiskCompatibilityVersionGet(&build, &nano) != 0) {
		QLOG(LOG_ERR, "Fail to get zms version from %s", SZF_DISK_COMPATIBILITY_VERSION);
		return DISK_COMPATIBILITY_ERROR;
	}
	return QUORDiskCompatibilityGet(szDiskPath, build, nano, force);
}
