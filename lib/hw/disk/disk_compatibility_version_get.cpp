/*
 * Reads the installed compatibility version from the "base" and "nano" keys of the version file
 * and parses each as an int. A missing key fails with -1. Text that does not start with a number
 * leaves 0 in that output and still returns 0.
 */
#include <cstdio>

#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "quorhw/disk_compat.h"

extern "C" int QUORDiskCompatibilityVersionGet(int *pBuild, int *pNano)
{
	if (!pBuild || !pNano) {
		QLOG(LOG_ERR, "Invalid input");
		return -1;
	}
	char build[16] = "";
	char nano[16] = "";
	if (QLIBCFileGetKeyValue(SZF_DISK_COMPATIBILITY_VERSION, "base", build, sizeof(build), 0) <= 0) {
		QLOG(LOG_ERR, "Failed to get ZMS base number");
		return -1;
	}
	if (QLIBCFileGetKeyValue(SZF_DISK_COMPATIBILITY_VERSION, "nano", nano, sizeof(nano), 0) <= 0) {
		QLOG(LOG_ERR, "Failed to get ZMS nano number");
		return -1;
	}
	// %d takes a leading number, so "42abc" gives 42.
	if (sscanf(build, "%d", pBuild) != 1) {
		QLOG(LOG_ERR, "Fail to get build number from %s", build);
		*pBuild = 0;
	}
	if (sscanf(nano, "%d", pNano) != 1) {
		QLOG(LOG_ERR, "Fail to get nano from %s", nano);
		*pNano = 0;
	}
	return 0;
}
