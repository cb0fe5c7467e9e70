// The key-vault row of the pre-hook table: reseals a vault still under the
// legacy key with the current one, then drops the packages' own copies of the
// old PKI library.
#include <cerrno>
#include <sodium.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "quorvault/vault.h"
#include "updater.h"

namespace {

const char *const kPackageLibraries[] = {
	"/var/packages/Docker/target/lib/libquorpki.so",
	"/var/packages/Docker/target/lib/libquorpki.so.6",
	"/var/packages/Hostwell/target/lib/libquorpki.so",
	"/var/packages/Hostwell/target/lib/libquorpki.so.6",
	"/var/packages/Postvane-Server/target/lib/libquorpki.so",
	"/var/packages/Postvane-Server/target/lib/libquorpki.so.6",
	"/var/packages/SwiftelServer/target/lib/libquorpki.so",
	"/var/packages/SwiftelServer/target/lib/libquorpki.so.6",
};

void RemoveLibraryCopies()
{
	for (const char *lib : kPackageLibraries)
		unlink(lib); // a missing copy is what we want anyway
}

// Load under the legacy key and flush under the current one; the secret lives
// in guarded memory and is wiped on every path.
int Convert()
{
	unsigned char *secret = static_cast<unsigned char *>(sodium_malloc(QUOR_PKI_VAULT_SECRET_SIZE));
	if (!secret) {
		QLOG(LOG_ERR, "UpdateQuorPKIVaultKey fail (load)");
		return -1;
	}
	int result = 0;
	if (QuorPKIVaultLoadLegacy(secret, QUOR_PKI_VAULT_SECRET_SIZE) != 1) {
		QLOG(LOG_ERR, "UpdateQuorPKIVaultKey fail (load)");
		result = -1;
	} else if (QuorPKIVaultFlush(secret, QUOR_PKI_VAULT_SECRET_SIZE) != 1) {
		QLOG(LOG_ERR, "UpdateQuorPKIVaultKey fail (flush)");
		result = -1;
	}
	sodium_memzero(secret, QUOR_PKI_VAULT_SECRET_SIZE);
	sodium_free(secret);
	if (result != 0)
		return result;
	RemoveLibraryCopies();
	return 0;
}

} // namespace

extern "C" int UpdateQuorPKIVaultKey(void)
{
	if (sodium_init() == -1)
		return -1;
	int result;
	if (QuorPKIVaultOpen() == 0) {
		QLOG(LOG_ERR, "UpdateQuorPKIVaultKey fail (open)");
		result = -1;
	} else if (QuorPKIVaultIsCurrent() == 1) {
		QLOG(LOG_ERR, "new vault, skip update");
		// A run killed between the vault's rename and the removal left the
		// copies behind: only this run can still take them away.
		RemoveLibraryCopies();
		result = 0;
	} else {
		result = Convert();
	}
	if (QuorPKIVaultClose() == 0)
		QLOG(LOG_ERR, "UpdateQuorPKIVaultKey fail (close)");
	return result;
}
