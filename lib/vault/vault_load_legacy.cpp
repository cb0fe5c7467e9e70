/*
 * Works like the current-key load but opens the vault with the legacy key; buf must hold exactly
 * 496 bytes.
 */
#include "vault_internal.h"

using namespace quorvault;

extern "C" int QuorPKIVaultLoadLegacy(void *buf, size_t len)
{
	if (len != QUOR_PKI_VAULT_SECRET_SIZE)
		return 0;
	SealingKeys keys;
	if (!SealingKeysGet(keys, VaultLegacyKeyGet, "fail to get legacy key"))
		return 0;
	return VaultRead(keys.key.b, keys.nonce.b, static_cast<unsigned char *>(buf), true);
}
