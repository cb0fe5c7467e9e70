/*
 * 1 when stat finds anything at the vault path, of any file type; otherwise 0.
 */
#include <sys/stat.h>

#include "quorvault/vault.h"

extern "C" int QuorPKIVaultExists(void)
{
	struct stat st;
	return stat(QUOR_PKI_VAULT_PATH, &st) == 0 ? 1 : 0;
}
