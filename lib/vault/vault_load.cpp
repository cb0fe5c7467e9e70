/*
 * Opens the vault with the current key into buf, which must be exactly 496 bytes. A failure to get
 * the key or the nonce is logged at LOG_ERR, as SealingKeysGet does.
 */
#include <syslog.h>

#include "vault_internal.h"

using namespace quorvault;

extern "C" int QuorPKIVaultLoad(void *buf, size_t len)
{
	if (len != QUOR_PKI_VAULT_SECRET_SIZE)
		return 0;
	Secret<QUOR_PKI_VAULT_KEY_SIZE> key;
	if (!QuorPKIVaultKeyGet(key.b)) {
		syslog(LOG_ERR, "fail to get key");
		return 0;
	}
	Secret<QUOR_PKI_VAULT_NONCE_SIZE> nonce;
	if (!QuorPKIVaultNonceGet(nonce.b, sizeof(nonce.b))) {
		syslog(LOG_ERR, "fail to get nonce");
		return 0;
	}
	return VaultRead(key.b, nonce.b, static_cast<unsigned char *>(buf), true);
}
