#include "qlibc/error.h"
#include "qlibc/log.h"
#include "servicecfg_internal.h"

// A service counts as enabled when its run key is run or pause. A null name or a failed lookup
// returns 0, the same as disabled.
extern "C" int QUORServiceIsEnabled(const char *szService)
{
	if (!szService) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szService", 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	ServiceRunKey key;
	if (QUORServiceCfgServiceRunkeyGet(szService, &key) != 0)
		return 0;
	return key == SERVICE_RUN_KEY_RUN || key == SERVICE_RUN_KEY_PAUSE ? 1 : 0;
}
