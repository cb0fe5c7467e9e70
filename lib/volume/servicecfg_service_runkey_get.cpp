/*
 * Maps a service's auto_start and pause strings, compared case-insensitively, to a run key: yes
 * gives pause when pause is yes and run otherwise, no gives stop, and pause gives pause. Any other
 * auto_start value, or none, fails, and runKey is written only on success.
 */
#include <strings.h>

#include "qlibc/error.h"
#include "servicecfg_internal.h"

extern "C" int QUORServiceCfgServiceRunkeyGet(const char *szServ, ServiceRunKey *runKey)
{
	if (!szServ || !runKey) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	// Six bytes: values compare by their first five characters.
	char autoStart[6] = "";
	char pause[6] = "";
	if (QUORServiceCfgStringValueGet(szServ, "auto_start", autoStart, sizeof(autoStart)) != 1)
		return -1;
	if (QUORServiceCfgStringValueGet(szServ, "pause", pause, sizeof(pause)) != 1)
		pause[0] = '\0';
	ServiceRunKey key;
	if (strcasecmp(autoStart, "yes") == 0)
		key = strcasecmp(pause, "yes") == 0 ? SERVICE_RUN_KEY_PAUSE : SERVICE_RUN_KEY_RUN;
	else if (strcasecmp(autoStart, "no") == 0)
		key = SERVICE_RUN_KEY_STOP;
	else if (strcasecmp(autoStart, "pause") == 0)
		key = SERVICE_RUN_KEY_PAUSE;
	else {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_FORMAT);
		return -1;
	}
	*runKey = key;
	return 0;
}
