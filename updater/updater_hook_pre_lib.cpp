// Pre-hook actions of the cluster and page-table-isolation rows.
// Until their steps are built each reports that it is missing and fails, so a
// pre-hook run never passes silently without them.
#include "qlibc/log.h"
#include "updater.h"

namespace {

int NotInThisBuild(const char *name)
{
	QLOG(LOG_ERR, "%s is not available in this build", name);
	return 1;
}

} // namespace

extern "C" {

int UPDTHAPreHookBuiltin(void)
{
	return NotInThisBuild("UPDTHAPreHookBuiltin");
}

int UPDTHAPreHookPackage(void)
{
	return NotInThisBuild("UPDTHAPreHookPackage");
}

int UPDTHACopyRemoteInfo(void)
{
	return NotInThisBuild("UPDTHACopyRemoteInfo");
}

int UPDTSyncKPTISetting(void)
{
	return NotInThisBuild("UPDTSyncKPTISetting");
}

} // extern "C"
