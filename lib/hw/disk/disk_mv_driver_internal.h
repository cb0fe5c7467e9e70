// The SATA driver test shared by the mvSata and mv14xx operations.
#ifndef QUORHW_DISK_MV_DRIVER_INTERNAL_H
#define QUORHW_DISK_MV_DRIVER_INTERNAL_H

#include <cstdio>
#include <cstring>
#include <glob.h>

#include "../../util/raii.h"
#include "qlibc/log.h"

namespace quorhw::disk {

// 1 when a proc_name of the disk's SCSI host starts the driver name (newline
// included), 0 when none does, -1. file names the calling operation's source.
inline int DiskIsDriver(const char *szDiskPath, const char *driver, const char *file)
{
	if (!szDiskPath) {
		syslog(LOG_ERR, "%s:%d Bad parameter", file, __LINE__);
		return -1;
	}
	const char *slash = strrchr(szDiskPath, '/');
	const char *name = slash ? slash + 1 : szDiskPath;
	char pattern[4096];
	int n = snprintf(pattern, sizeof(pattern), "/sys/block/%s/device/../../scsi_host/host*/proc_name", name);
	glob_t found = {};
	if (n < 0 || static_cast<size_t>(n) >= sizeof(pattern) || glob(pattern, 0, nullptr, &found) != 0) {
		globfree(&found);
		syslog(LOG_ERR, "%s:%d Can't get sata chip name from pattern %s", file, __LINE__, pattern);
		return -1;
	}
	int result = 0;
	for (size_t i = 0; i < found.gl_pathc && result == 0; ++i) {
		qlibc::UniqueFile fp(fopen(found.gl_pathv[i], "re"));
		if (!fp) {
			syslog(LOG_ERR, "%s:%d can't open %s", file, __LINE__, found.gl_pathv[i]);
			continue;
		}
		char line[16];
		if (!fgets(line, sizeof(line), fp.get()))
			continue;
		if (strncmp(line, driver, strlen(line)) == 0)
			result = 1;
	}
	globfree(&found);
	return result;
}

} // namespace quorhw::disk

#endif
