#include "vault_internal.h"

namespace quorvault {

// Legacy key: as the current one, but the processor piece is the digest of the
// whole of /proc/cpuinfo.
int VaultLegacyKeyGet(unsigned char *key)
{
	HashState h;
	if (!KeyHashBegin(h))
		return 0;
	HashState whole;
	if (whole.Init(kPieceSize) != 0)
		return 0;
	if (!CpuinfoEachLine([&whole](const char *line, size_t n) { whole.Update(line, n); }))
		return 0;
	Secret<kPieceSize> piece;
	if (whole.Final(piece.b, kPieceSize) != 0)
		return 0;
	h.Update(piece.b, kPieceSize);
	return h.Final(key, QUOR_PKI_VAULT_KEY_SIZE) == 0 ? 1 : 0;
}

} // namespace quorvault
