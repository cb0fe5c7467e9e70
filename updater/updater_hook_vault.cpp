// The key-vault row of the pre-hook table. Until it is built it reports that
// it is missing and fails.
#include "qlibc/log.h"
#include "updater.h"

extern "C" int UpdateQuorPKIVaultKey(void)
{
	QLOG(LOG_ERR, "%s is not available in this build", "UpdateQuorPKIVaultKey");
	return 1;
}
