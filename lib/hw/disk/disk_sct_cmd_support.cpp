/*
 * Reads the SCT command support value stored in a per-disk file whose path is built from the
 * disk's name.
 */
#include <cstdio>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "quorhw/disk_temp.h"

extern "C" int QUORDiskSctCmdSupportGet(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	char name[128];
	if (!quorhw::disk::DiskNameFromPath(szDiskPath, name, sizeof(name))) {
		QUOR_DISK_BAD_ARG("DiskNameFromPath(szDiskPath)");
		return 0;
	}
	char path[256];
	snprintf(path, sizeof(path), SZF_DISK_SCT_CMD_SUPPORT_FMT, name);
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return 0;
	}
	int support = 0;
	// Every failure, including a file with no number, reports 0; otherwise the number read is
	// returned as it stands.
	if (fscanf(fp.get(), "%d", &support) != 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_READ);
		return 0;
	}
	return support;
}
