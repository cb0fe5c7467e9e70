// The key-vault row of the pre-hook table: reseals a vault still under the
// legacy key with the current one, then drops the packages' own copies of the
// old PKI library.
#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "quorvault/vault.h"
#include "raii.h"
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

// The old copies may go only once the vault under the current key is on disk:
// a run killed after the vault's rename may have left that rename unsynced.
bool VaultDurable()
{
	const std::string_view vault = QUOR_PKI_VAULT_PATH;
	const size_t slash = vault.rfind('/');
	const std::string dirPath(vault.substr(0, slash));
	const std::string name(vault.substr(slash + 1));
	qlibc::UniqueFd dir(open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	qlibc::UniqueFd fd;
	if (dir)
		fd.reset(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	struct stat st;
	bool ok = fd && fstat(fd.get(), &st) == 0;
	if (ok && !S_ISREG(st.st_mode)) {
		errno = EINVAL;
		ok = false;
	}
	if (!ok || fsync(fd.get()) != 0 || fsync(dir.get()) != 0) {
		QLOG(LOG_ERR, "%s not synced, library copies kept [%m]", QUOR_PKI_VAULT_PATH);
		return false;
	}
	return true;
}

// Removes path only when it is a regular file reached through real
// directories: a package's tree may hold links that lead anywhere, and what
// they lead to is not ours to remove. Each step holds the directory open, so a
// name swapped meanwhile cannot lead the removal elsewhere.
void RemoveLibraryCopy(const char *path)
{
	qlibc::UniqueFd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (!dir) {
		QLOG(LOG_ERR, "%s left alone: / cannot be opened [%m]", path);
		return;
	}
	std::string_view rest(path + 1);
	for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
		const std::string name(rest.substr(0, slash));
		int fd = openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0) {
			if (errno == ENOENT)
				return; // no such package: nothing to remove
			if (errno == ELOOP || errno == ENOTDIR)
				QLOG(LOG_ERR, "%s left alone: %s on its way is a link or not a directory", path,
				     name.c_str());
			else
				QLOG(LOG_ERR, "%s left alone: %s cannot be opened [%m]", path, name.c_str());
			return;
		}
		dir.reset(fd);
	}
	const std::string name(rest);
	struct stat st;
	if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
		if (errno != ENOENT) // a missing copy is what we want anyway
			QLOG(LOG_ERR, "%s left alone [%m]", path);
		return;
	}
	if (!S_ISREG(st.st_mode)) {
		QLOG(LOG_ERR, "%s left alone: not a regular file", path);
		return;
	}
	// Should the name turn into a link meanwhile, unlinkat takes the link, never its target.
	if (unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT)
		QLOG(LOG_ERR, "%s cannot be removed [%m]", path);
}

void RemoveLibraryCopies()
{
	if (!VaultDurable())
		return;
	for (const char *lib : kPackageLibraries)
		RemoveLibraryCopy(lib);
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
