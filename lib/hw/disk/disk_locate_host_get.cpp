/*
 * Fills a buffer with where a disk sits: an enclosure's name for a disk in an expansion unit,
 * otherwise the host's model name from the info config when withHost is set. Both exported entry
 * points share one helper and differ only in the function passed to it that names the unit.
 */
#include <cstdio>

#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "quorhw/disk_compat.h"
#include "quorhw/disk_info.h"
#include "quorhw/disk_port.h"
#include "quorhw/ebox.h"

namespace {

using UnitNameFn = int (*)(const char *disk, char *buf, int len);

int LocateHost(const char *disk, char *buf, int len, int withHost, UnitNameFn unitName)
{
	if (!disk || !buf || len <= 0) {
		QLOG(LOG_ERR, "Invalid argument");
		return -1;
	}
	DiskPathInfo info;
	if (QUORDiskPathParse(disk, &info) != 0) {
		QLOG(LOG_ERR, "Failed to parse disk path");
		return -1;
	}
	// An expansion-unit disk always returns 0. When its unit cannot be named, a fallback such as
	// "Enclosure-2" for unit 2 is written and the failure is only logged.
	if (info.container == static_cast<int32_t>(DISK_CONTAINER_EUNIT)) {
		if (unitName(disk, buf, len) < 0) {
			snprintf(buf, static_cast<size_t>(len), "%s-%d", "Enclosure", info.unit);
			QLOG(LOG_ERR, "Failed to get ebox name of disk: %s", disk);
		}
		return 0;
	}
	// With withHost 0 nothing is written and 0 is returned. A missing or empty upnpmodelname is a
	// failure.
	if (withHost &&
	    QLIBCFileGetKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, "upnpmodelname", buf, len, 0) <= 0) {
		QLOG(LOG_ERR, "Failed to get value of %s in %s", "upnpmodelname", QLIBC_SZF_QUORINFO_CONF_DEFAULT);
		return -1;
	}
	return 0;
}

} // namespace

extern "C" int QUORDiskLocateHostGet(const char *szDiskPath, char *szBuf, int cbBuf, int withHost)
{
	return LocateHost(szDiskPath, szBuf, cbBuf, withHost, QUORDiskEBoxNameGet);
}

extern "C" int QUORDiskLocateHostNameGet(const char *szDiskPath, char *szBuf, int cbBuf, int withHost)
{
	return LocateHost(szDiskPath, szBuf, cbBuf, withHost, QUORDiskEBoxNameLookup);
}
