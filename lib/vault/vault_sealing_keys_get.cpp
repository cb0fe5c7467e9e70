/*
 * Gets the key from keyGet first and then the 24-byte nonce, stopping at the first failure and
 * logging which one failed.
 */
#include <syslog.h>

#include "vault_internal.h"

namespace quorvault {

int SealingKeysGet(SealingKeys &keys, int (*keyGet)(unsigned char *), const char *keyFailure)
{
	if (!keyGet(keys.key.b)) {
		syslog(LOG_ERR, "%s", keyFailure);
		return 0;
	}
	if (!QuorPKIVaultNonceGet(keys.nonce.b, sizeof(keys.nonce.b))) {
		syslog(LOG_ERR, "fail to get nonce");
		return 0;
	}
	return 1;
}

} // namespace quorvault
