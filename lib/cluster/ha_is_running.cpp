#include "ha_internal.h"
#include "ha_running_paths.h"
#include "qlibc/keyvalue.h"
#include "quorha/ha_running.h"

extern "C" int HAIsRunning(void)
{
	// At most two file-status calls while either flag stands: this sits in
	// front of nearly every cluster operation.
	if (HATmpFileIsTrusted(HA_FLAG_RUNNING))
		return 1;
	// An untrusted negative flag goes and is written afresh below.
	if (HATmpFileDropUntrusted(HA_FLAG_NOT_RUNNING))
		return 0;
	if (QLIBCFileCheckKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, "support_ha", "yes", 0) == 1 &&
	    QLIBCFileCheckKeyValue(QLIBC_SZF_QUORINFO_CONF, "runha", "yes", 0) == 1)
		return 1;
	HATmpFileCreate(HA_FLAG_NOT_RUNNING);
	return 0;
}
