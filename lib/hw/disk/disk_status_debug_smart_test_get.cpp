/*
 * Reads a disk's debug SMART test status and turns its text into a result code through a fixed
 * table. QUORDiskStatusDebugSmartTestGet fetches the value and StatusDebugSmartTestParse matches
 * it.
 */
#include <cstring>

#include "disk_status_debug_internal.h"
#include "qlibc/error.h"
#include "quorhw/disk_attr.h"

namespace {

const struct {
	const char *text;
	int code;
} kSmartTestCodes[] = {
	{"completed", QUOR_DISK_DEBUG_SMART_TEST_COMPLETED},
	{"aborted", QUOR_DISK_DEBUG_SMART_TEST_ABORTED},
	{"interrupted", QUOR_DISK_DEBUG_SMART_TEST_INTERRUPTED},
	{"damage", QUOR_DISK_DEBUG_SMART_TEST_DAMAGE},
	{"none", QUOR_DISK_DEBUG_SMART_TEST_NONE},
};

} // namespace

// The match is exact and case-sensitive. A known text returns 1, and any other text sets *pCode to
// 0 and returns 0.
int quorhw::disk::StatusDebugSmartTestParse(const char *value, int *pCode)
{
	for (const auto &c : kSmartTestCodes) {
		if (strcmp(value, c.text) == 0) {
			*pCode = c.code;
			return 1;
		}
	}
	*pCode = 0;
	return 0;
}

extern "C" int QUORDiskStatusDebugSmartTestGet(const char *szDiskPath, int *pCode)
{
	if (!szDiskPath || !pCode) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	char value[QUOR_DISK_STATUS_DEBUG_VALUE_LEN] = {};
	int ret = QUORDiskStatusDebugGet(szDiskPath, SZK_DISK_DEBUG_SMART_TEST, value);
	// Any result but 1 from the debug read is passed through unchanged, and *pCode is left
	// untouched.
	if (ret != 1)
		return ret;
	return quorhw::disk::StatusDebugSmartTestParse(value, pCode);
}
