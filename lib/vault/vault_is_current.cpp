#include <syslog.h>

#include "vault_internal.h"

using namespace quorvault;

// A missing vault is simply not current: the file's own faults stay quiet here.
extern "C" int QuorPKIVaultIsCurrent(void)
{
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
	Secret<QUOR_PKI_VAULT_SECRET_SIZE> plain;
	return VaultRead(key.b, nonce.b, plain.b, false);
}
