// The value lookup shared by the disk status debug readers.
#ifndef QUORHW_DISK_STATUS_DEBUG_INTERNAL_H
#define QUORHW_DISK_STATUS_DEBUG_INTERNAL_H

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "qlibc/error.h"
#include "quorhw/disk_attr.h"

namespace quorhw::disk {

// The decimal number at the start of key's value (text after it ignored): 1
// with *pValue, 0 when there is none, it lies outside int range or the lookup
// gives 0; -1 on NULL arguments or a failed lookup.
inline int StatusDebugIntGet(const char *szDiskPath, const char *key, int *pValue, const char *file, int line)
{
	if (!szDiskPath || !pValue) {
		QLIBCErrorSet(QLIBC_ERR_BAD_PARAMETERS, file, line);
		return -1;
	}
	char value[QUOR_DISK_STATUS_DEBUG_VALUE_LEN] = {};
	int ret = QUORDiskStatusDebugGet(szDiskPath, key, value);
	if (ret != 1)
		return ret;
	errno = 0;
	char *end = nullptr;
	long long v = strtoll(value, &end, 10);
	if (end == value || errno != 0 || v < INT_MIN || v > INT_MAX)
		return 0;
	*pValue = static_cast<int>(v);
	return 1;
}

} // namespace quorhw::disk

#endif
