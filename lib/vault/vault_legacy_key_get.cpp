#include <cstdio>
#include <cstdlib>

#include "raii.h"
#include "vault_internal.h"

namespace quorvault {

// Legacy key: as the current one, but the processor piece is the digest of the
// whole of /proc/cpuinfo.
int VaultLegacyKeyGet(unsigned char *key)
{
	HashState h;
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
	sodium_memzero(piece.b, kPieceSize);
	HashState whole;
	if (whole.Init(kPieceSize) != 0)
		return 0;
	{
		qlibc::UniqueFile fp(fopen("/proc/cpuinfo", "re"));
		if (!fp)
			return 0;
		char *line = nullptr;
		size_t cap = 0;
		for (ssize_t n; (n = getdelim(&line, &cap, '\n', fp.get())) > 0;)
			whole.Update(line, static_cast<size_t>(n));
		free(line);
	}
	if (whole.Final(piece.b, kPieceSize) != 0)
		return 0;
	h.Update(piece.b, kPieceSize);
	return h.Final(key, QUOR_PKI_VAULT_KEY_SIZE) == 0 ? 1 : 0;
}

} // namespace quorvault
