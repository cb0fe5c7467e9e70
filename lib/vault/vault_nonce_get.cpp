#include "vault_internal.h"

// The nonce is the serial's digest at another length, so unrelated to the serial piece.
extern "C" int QuorPKIVaultNonceGet(unsigned char *out, size_t len)
{
	if (!quorvault::PieceLengthOk(len))
		return 0;
	return QuorPKIVaultSerialDigest(out, len);
}
