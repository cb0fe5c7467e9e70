/*
 * Copies the disk's debug advanced-code value into the caller's buffer, cut to len.
 */
#include <cstdio>

#include "qlibc/error.h"
#include "quorhw/disk_attr.h"

extern "C" int QUORDiskStatusDebugAdvCodeGet(const char *szDiskPath, char *buf, int len)
{
	if (!szDiskPath || !buf || len <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	char value[QUOR_DISK_STATUS_DEBUG_VALUE_LEN] = {};
	int ret = QUORDiskStatusDebugGet(szDiskPath, SZK_DISK_DEBUG_ADV_CODE, value);
	// A result of 0 (no value) or -1 is passed through unchanged, and buf is left untouched.
	if (ret != 1)
		return ret;
	snprintf(buf, static_cast<size_t>(len), "%s", value);
	return 1;
}
