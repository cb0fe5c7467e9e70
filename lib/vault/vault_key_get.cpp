#include "vault_internal.h"

using namespace quorvault;

// Current key: BLAKE2b-256 of the serial, MAC and processor pieces in this order.
extern "C" int QuorPKIVaultKeyGet(unsigned char *key)
{
	HashState h;
	if (!KeyHashBegin(h))
		return 0;
	Secret<kPieceSize> piece;
	if (!QuorPKIVaultCpuDigest(piece.b, kPieceSize))
		return 0;
	h.Update(piece.b, kPieceSize);
	return h.Final(key, QUOR_PKI_VAULT_KEY_SIZE) == 0 ? 1 : 0;
}
