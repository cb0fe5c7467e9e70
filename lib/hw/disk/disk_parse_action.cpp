/*
 * Maps an action name, matched without regard to case, to its code and copies the table's own
 * spelling into the caller's buffer.
 */
#include <cstdio>
#include <strings.h>

#include "qlibc/log.h"
#include "quorhw/disk_action.h"

namespace {

// Indexed by DiskActionCode.
const char *const kActionNames[DISK_ACTION_NONE] = {
	"APM_255", "APM_254", "NCQ_OFF", "NCQ_ON", "WD_IDLE_CHECK", "DSLEEP_WCACHE_OFF",
	"WD_IDLE_OFF", "WCACHE_OFF", "HIBERNATION_OFF", "DSLEEP_OFF", "TIMEOUT_15", "TIMEOUT_23",
	"SECERA_OFF", "EPC_OFF", "SCT_OFF", "WCACHE_OFF_DISABLE", "TRIM_OFF", "DZAT_OFF",
	"DSL_OFF", "NCQ_ADJUST", "DUMMY", "START_STOP", "FW_UPGRADE_IN_ZMS_UPGRADE",
};

} // namespace

extern "C" int QUORDiskParseAction(const char *szName, int *pCode, char *szCanonical, int len)
{
	if (!szName || !pCode || !szCanonical || len <= 0)
		return -1;
	// This is a linear scan in which the first equal entry wins. On no match *pCode becomes
	// DISK_ACTION_NONE, which is also the table's length.
	for (int code = 0; code < DISK_ACTION_NONE; ++code) {
		if (strcasecmp(szName, kActionNames[code]) == 0) {
			// The caller gets the table spelling, cut to len-1 characters; for example, "ncq_on"
			// gives "NCQ_ON".
			snprintf(szCanonical, static_cast<size_t>(len), "%s", kActionNames[code]);
			*pCode = code;
			return 0;
		}
	}
	*pCode = DISK_ACTION_NONE;
	QLOG(LOG_DEBUG, "No such case in action. [%s]", szName);
	return -1;
}
