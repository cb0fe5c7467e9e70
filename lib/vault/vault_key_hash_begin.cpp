/*
 * Starts the 32-byte key hash with the 16-byte serial piece and then the 16-byte MAC digest,
 * reusing one wiped buffer for both.
 */
#include "vault_internal.h"

namespace quorvault {

int KeyHashBegin(HashState &h)
{
	if (h.Init(QUOR_PKI_VAULT_KEY_SIZE) != 0)
		return 0;
	Secret<kPieceSize> piece;
	if (!QuorPKIVaultSerialPieceGet(piece.b, kPieceSize))
		return 0;
	h.Update(piece.b, kPieceSize);
	sodium_memzero(piece.b, kPieceSize);
	if (!QuorPKIVaultMacDigest(piece.b, kPieceSize))
		return 0;
	h.Update(piece.b, kPieceSize);
	return 1;
}

} // namespace quorvault
