#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "quorvault/vault.h"

// Puts the vault's owner and mode right; a missing vault is nothing to mend.
extern "C" int QuorPKIVaultClose(void)
{
	if (chown(QUOR_PKI_VAULT_PATH, 0, 0) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "unable to chown the Vault");
	if (chmod(QUOR_PKI_VAULT_PATH, 0400) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "unable to chmod the Vault");
	return 1;
}
