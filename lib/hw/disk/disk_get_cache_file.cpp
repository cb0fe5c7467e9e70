#include <cstdio>

#include "disk_attr_internal.h"
#include "qlibc/file.h"
#include "quorhw/disk_attr.h"

extern "C" FILE *QUORDiskCacheFileOpen(const char *szDiskPath, const char *szAttr)
{
	char path[4096];
	if (!szDiskPath || !szAttr || !quorhw::disk::AttrCachePath(szDiskPath, szAttr, path, sizeof(path))) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	// A missing attribute is told apart from one that cannot be read, so that
	// callers can fall back to asking the disk.
	if (!QLIBCFileIsRegular(path)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_EXIST);
		return nullptr;
	}
	FILE *fp = fopen(path, "re");
	if (!fp)
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
	return fp;
}
