#include <cstdio>
#include <cstring>

#include "disk_internal.h"
#include "quorhw/disk_info.h"

extern "C" int QUORDiskPartitionNumGet(const char *szName, char *szBase, int len)
{
	// The base needs room for one character and its terminator.
	if (!szName || !szBase || len < 2) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	memset(szBase, 0, static_cast<size_t>(len));
	// These kinds end their device name in a digit: the number follows a "p".
	const bool pSuffix = strstr(szName, "mmcblk") || strstr(szName, "nvc") || strstr(szName, "sysd");
	// A base cut to the buffer would name another disk: refuse it instead.
	if (strcspn(szName, pSuffix ? "p" : "123456789") >= static_cast<size_t>(len)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BUF_TOO_SMALL);
		return -1;
	}
	char format[32];
	snprintf(format, sizeof(format), pSuffix ? "%%%d[^p]p%%d" : "%%%d[^1-9]%%d", len - 1);
	int number = -1;
	if (sscanf(szName, format, szBase, &number) < 1)
		return -1;
	return strcmp(szBase, szName) == 0 ? 0 : number;
}
