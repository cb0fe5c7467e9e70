// Shared by the vault operations: the hash-state owner, the sealed-file reader,
// the key and nonce every seal and open takes, and the legacy key.
#ifndef QUORVAULT_VAULT_INTERNAL_H
#define QUORVAULT_VAULT_INTERNAL_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <sodium.h>

#include "quorvault/vault.h"
#include "raii.h"

namespace quorvault {

// A BLAKE2b state on the 64-byte boundary libsodium asks for, wiped when it goes.
struct HashState {
	alignas(64) crypto_generichash_state st;
	HashState() = default;
	HashState(const HashState &) = delete;
	HashState &operator=(const HashState &) = delete;
	~HashState() { sodium_memzero(&st, sizeof(st)); }
	int Init(size_t outlen) { return crypto_generichash_init(&st, nullptr, 0, outlen); }
	int Update(const void *p, size_t n)
	{
		return crypto_generichash_update(&st, static_cast<const unsigned char *>(p), n);
	}
	int Final(unsigned char *out, size_t outlen) { return crypto_generichash_final(&st, out, outlen); }
};

// A buffer that is wiped when it goes out of scope.
template <size_t N> struct Secret {
	unsigned char b[N] = {};
	Secret() = default;
	Secret(const Secret &) = delete;
	Secret &operator=(const Secret &) = delete;
	~Secret() { sodium_memzero(b, N); }
};

constexpr size_t kPieceSize = 16;

// True for an output length the pieces accept.
inline bool PieceLengthOk(size_t len)
{
	return len >= 16 && len <= 64;
}

// The key and nonce a seal or an open takes.
struct SealingKeys {
	Secret<QUOR_PKI_VAULT_KEY_SIZE> key;
	Secret<QUOR_PKI_VAULT_NONCE_SIZE> nonce;
};

// Fills keys with keyGet's key and the nonce; logs keyFailure or the nonce's
// failure at LOG_ERR. 1 or 0.
int SealingKeysGet(SealingKeys &keys, int (*keyGet)(unsigned char *), const char *keyFailure);

// Starts a key hash of QUOR_PKI_VAULT_KEY_SIZE bytes with the serial and MAC
// pieces, which the current and the legacy key share. 1 or 0.
int KeyHashBegin(HashState &h);

// Hands each line of /proc/cpuinfo to each(line, length); 0 when it cannot be opened.
template <typename Each> int CpuinfoEachLine(Each each)
{
	qlibc::UniqueFile fp(fopen("/proc/cpuinfo", "re"));
	if (!fp)
		return 0;
	char *line = nullptr;
	size_t cap = 0;
	for (ssize_t n; (n = getdelim(&line, &cap, '\n', fp.get())) > 0;)
		each(line, static_cast<size_t>(n));
	free(line);
	return 1;
}

// Opens the vault file under key and nonce into out (496 bytes). loud: the
// loads' messages; quiet: the current-key test's silence. 1 or 0.
int VaultRead(const unsigned char *key, const unsigned char *nonce, unsigned char *out, bool loud);

// The key older systems sealed with: S, M and the digest of all of /proc/cpuinfo.
int VaultLegacyKeyGet(unsigned char *key);

// The five texts that pick the /proc/cpuinfo lines of the processor piece.
extern const char *const kCpuMarkers[5];

} // namespace quorvault

#endif
