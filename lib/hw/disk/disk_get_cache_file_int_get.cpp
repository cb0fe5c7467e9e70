/*
 * Reads a cached disk attribute as an int.
 */
#include <climits>

#include "disk_attr_number_internal.h"
#include "quorhw/disk_attr.h"

extern "C" int QUORDiskCacheFileIntGet(const char *szDiskPath, const char *szAttr, int *pValue)
{
	if (!szDiskPath || !szAttr || !pValue) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	long long value = 0;
	// The INT_MIN and INT_MAX bounds keep the later cast lossless; the helper also gets this
	// file's name and line.
	if (quorhw::disk::AttrCacheNumberGet(szDiskPath, szAttr, INT_MIN, INT_MAX, &value, __FILE_NAME__,
					     __LINE__) != 0)
		return -1;
	*pValue = static_cast<int>(value);
	return 0;
}
