// The value lookup and the value parsers shared by the disk status debug
// readers.
#ifndef QUORHW_DISK_STATUS_DEBUG_INTERNAL_H
#define QUORHW_DISK_STATUS_DEBUG_INTERNAL_H

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "qlibc/error.h"
#include "quorhw/disk_attr.h"

namespace quorhw::disk {

// key's value in the section named serial of the debug file, read only when it
// is root's own regular file that nobody else may write: 1 with the value in
// value (QUOR_DISK_STATUS_DEBUG_VALUE_LEN bytes, cut to fit), 0 when there is
// no such file, section or key, -1 when the file cannot be read.
int StatusDebugSectionGet(const char *serial, const char *key, char *value);

// The nodes of a smart_info value, in entry order: 1 with the list in *ppList
// (NULL when the value holds no entry), -1 when memory runs out
// (QLIBC_ERR_OUT_OF_MEMORY recorded, *ppList untouched).
int StatusDebugSmartInfoParse(const char *value, SmartInfoDebug **ppList);

// The code of a smart_test text: 1, or 0 with *pCode 0 for any other text.
int StatusDebugSmartTestParse(const char *value, int *pCode);

// The decimal number at the start of value (text after it ignored): 1 with
// *pValue, 0 when there is none or it lies outside int range.
inline int StatusDebugNumberParse(const char *value, int *pValue)
{
	errno = 0;
	char *end = nullptr;
	long long v = strtoll(value, &end, 10);
	if (end == value || errno != 0 || v < INT_MIN || v > INT_MAX)
		return 0;
	*pValue = static_cast<int>(v);
	return 1;
}

// The number of key's value: 1 with *pValue, 0 when the lookup gives 0 or the
// value is no number within int range; -1 on NULL arguments or a failed lookup.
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
	return StatusDebugNumberParse(value, pValue);
}

} // namespace quorhw::disk

#endif
