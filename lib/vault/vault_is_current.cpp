#include "vault_internal.h"

using namespace quorvault;

// A missing vault is simply not current: the file's own faults stay quiet here.
extern "C" int QuorPKIVaultIsCurrent(void)
{
	SealingKeys keys;
	if (!SealingKeysGet(keys, QuorPKIVaultKeyGet, "fail to get key"))
		return 0;
	Secret<QUOR_PKI_VAULT_SECRET_SIZE> plain;
	return VaultRead(keys.key.b, keys.nonce.b, plain.b, false);
}
