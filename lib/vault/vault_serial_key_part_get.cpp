/*
 * Returns the serial digest at len, after checking that len lies in 16..64.
 */
#include "vault_internal.h"

extern "C" int QuorPKIVaultSerialPieceGet(unsigned char *out, size_t len)
{
	if (!quorvault::PieceLengthOk(len))
		return 0;
	return QuorPKIVaultSerialDigest(out, len);
}
