/*
 * Tests a disk's vendor name against an extended regular expression: 1 on a match, 0 otherwise or
 * when the vendor cannot be read.
 */
#include <regex.h>

#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "quorhw/disk_attr.h"

extern "C" int QUORDiskActionVendorMatch(const char *szDiskPath, const char *szPattern)
{
	if (!szDiskPath || !szPattern) {
		QLOG(LOG_ERR, "Invalid arguments");
		return 0;
	}
	// An empty pattern matches without reading the vendor.
	if (szPattern[0] == '\0')
		return 1;
	char vendor[32];
	if (QUORDiskVendorGet(szDiskPath, vendor, sizeof(vendor)) != 0) {
		QLOG(LOG_ERR, "Fail to get disk vendor name of %s", szDiskPath);
		return 0;
	}
	return QUORDiskRegexMatch(vendor, szPattern, REG_EXTENDED, REG_NOTEOL, 0);
}
