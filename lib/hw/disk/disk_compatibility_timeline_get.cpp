/*
 * Picks the compatibility verdict that a firmware timeline gives for one version. The timeline
 * holds an array of change versions and an array of intervals one entry longer. Interval i covers
 * versions before change i, and the last interval covers everything from the last change on. The
 * function finds the first change later than the given version and maps that interval's
 * compatibility text to a verdict. It returns -1 only for bad input or a timeline of the wrong
 * shape; a bad interval still returns 0, with DISK_COMPATIBILITY_ERROR in *pVerdict.
 */
#include <cstring>

#include <json-c/json.h>

#include "disk_compat_internal.h"
#include "qlibc/log.h"
#include "quorhw/disk_compat.h"

namespace {

// Versions compare as (build, nano) integers, so nano 10 follows nano 9.
bool Before(int build, int nano, int otherBuild, int otherNano)
{
	return build < otherBuild || (build == otherBuild && nano < otherNano);
}

int VerdictOf(const char *text)
{
	// Matching is exact and case-sensitive, so "Support" counts as unverified.
	if (strcmp(text, "support") == 0)
		return DISK_COMPATIBILITY_SUPPORT;
	if (strcmp(text, "not_support") == 0)
		return DISK_COMPATIBILITY_NOT_SUPPORT;
	// "unverified" and any text this system does not know.
	return DISK_COMPATIBILITY_UNVERIFIED;
}

} // namespace

extern "C" int QUORDiskCompatibilityTimelineGet(json_object *pFirmware, const char *szVersion, int *pVerdict)
{
	if (!pFirmware || !szVersion || !pVerdict) {
		QLOG(LOG_ERR, "Invalid Input");
		return -1;
	}
	json_object *changes = nullptr;
	json_object *intervals = nullptr;
	bool hasChanges = QUORJsonArrayGet(pFirmware, SZK_DISK_COMPATIBILITY_ZMS_VER, &changes) == 0;
	bool hasIntervals = QUORJsonArrayGet(pFirmware, SZK_DISK_COMPATIBILITY_INTERVAL, &intervals) == 0;
	size_t n = hasChanges ? json_object_array_length(changes) : 0;
	size_t m = hasIntervals ? json_object_array_length(intervals) : 0;
	if ((!hasChanges && !hasIntervals) || (n == 0 && m == 0))
		return -1;
	// For example, changes ["42.5","43.0"] need exactly three intervals. With no change array, one
	// interval is allowed and is always chosen.
	if (m != n + 1) {
		QLOG(LOG_ERR, "length does not match: %s", json_object_to_json_string(pFirmware));
		return -1;
	}

	int build = 0, nano = 0;
	if (!quorhw::disk::CompatibilityVersionParse(szVersion, &build, &nano)) {
		QLOG(LOG_ERR, "unexpected input string: %s", szVersion);
		QLOG(LOG_ERR, "Failed to transform timetag: %s from char to float", szVersion);
		// An unreadable version is treated as 0.0, which lands in the first interval unless some
		// change is at 0.0.
		build = nano = 0;
	}

	// index starts at n, so a version at or after every change picks the last interval.
	size_t index = n;
	for (size_t i = 0; i < n; ++i) {
		json_object *entry = json_object_array_get_idx(changes, i);
		if (!json_object_is_type(entry, json_type_string)) {
			QLOG(LOG_ERR, "Failed to get array's index %d from %s", static_cast<int>(i),
			     json_object_to_json_string(changes));
			// A skipped entry moves nothing, and the next valid change decides, so the interval
			// count must still match the raw array length.
			continue;
		}
		const char *text = json_object_get_string(entry);
		int changeBuild = 0, changeNano = 0;
		if (!quorhw::disk::CompatibilityVersionParse(text, &changeBuild, &changeNano)) {
			QLOG(LOG_ERR, "unexpected input string: %s", text);
			QLOG(LOG_ERR, "Failed to transform timetag: %s from char to float", text);
			continue;
		}
		// With changes ["42.5","43.0"], version 42.7 is not before 42.5 but is before 43.0, giving
		// index 1. Version 43.0 is before neither, giving index 2, so a change version belongs to
		// the interval it starts.
		if (Before(build, nano, changeBuild, changeNano)) {
			index = i;
			break;
		}
	}

	json_object *interval = json_object_array_get_idx(intervals, index);
	char text[32];
	if (!json_object_is_type(interval, json_type_object)) {
		QLOG(LOG_ERR, "Failed to get array's index %d from %s", static_cast<int>(index),
		     json_object_to_json_string(intervals));
		*pVerdict = DISK_COMPATIBILITY_ERROR;
	} else if (QUORJsonStringGet(interval, SZK_DISK_COMPATIBILITY, text, sizeof(text)) != 0) {
		QLOG(LOG_ERR, "Failed to get compatibility From Node %s", json_object_to_json_string(interval));
		*pVerdict = DISK_COMPATIBILITY_ERROR;
	} else {
		*pVerdict = VerdictOf(text);
	}
	return 0;
}
