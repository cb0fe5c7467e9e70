#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "vault_internal.h"

using namespace quorvault;

namespace {

constexpr const char *kVaultDir = "/.system_info";

// A fresh file beside the vault; its name is random so that a stale one from a
// crash never blocks the next flush.
int CreateTemp(char (&path)[64])
{
	for (int attempt = 0; attempt < 8; ++attempt) {
		unsigned char r[8];
		randombytes_buf(r, sizeof(r));
		char hex[2 * sizeof(r) + 1];
		sodium_bin2hex(hex, sizeof(hex), r, sizeof(r));
		snprintf(path, sizeof(path), "%s/.Sone.9.%s", kVaultDir, hex);
		int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_SYNC | O_CLOEXEC, 0400);
		if (fd >= 0) {
			// 0400 whatever the umask.
			if (fchmod(fd, 0400) != 0) {
				int err = errno;
				close(fd);
				unlink(path);
				errno = err;
				return -1;
			}
			return fd;
		}
		if (errno != EEXIST)
			return -1;
	}
	return -1;
}

// Writes sealed into a new file and renames it over the vault, so that a
// failure leaves the old vault as it was.
int Replace(const unsigned char *sealed)
{
	char tmp[64];
	errno = 0;
	int fd = CreateTemp(tmp);
	if (fd < 0) {
		syslog(LOG_CRIT, "unable to flush the Vault (open), %s", strerror(errno));
		return 0;
	}
	errno = 0;
	if (write(fd, sealed, QUOR_PKI_VAULT_FILE_SIZE) != QUOR_PKI_VAULT_FILE_SIZE) {
		syslog(LOG_CRIT, "unable to flush the Vault (write), %s", strerror(errno));
		close(fd);
		unlink(tmp);
		return 0;
	}
	errno = 0;
	if (fsync(fd) != 0) {
		int err = errno;
		close(fd);
		unlink(tmp);
		syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", strerror(err));
		return 0;
	}
	errno = 0;
	if (close(fd) != 0) {
		syslog(LOG_CRIT, "unable to flush the Vault (close), %s", strerror(errno));
		unlink(tmp);
		return 0;
	}
	errno = 0;
	if (rename(tmp, QUOR_PKI_VAULT_PATH) != 0) {
		syslog(LOG_CRIT, "unable to flush the Vault (rename), %s", strerror(errno));
		unlink(tmp);
		return 0;
	}
	// The rename is durable only once the directory is.
	errno = 0;
	int dir = open(kVaultDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0 || fsync(dir) != 0) {
		syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", strerror(errno));
		if (dir >= 0)
			close(dir);
		return 0;
	}
	close(dir);
	return 1;
}

} // namespace

extern "C" int QuorPKIVaultFlush(const void *buf, size_t len)
{
	if (len != QUOR_PKI_VAULT_SECRET_SIZE)
		return 0;
	SealingKeys keys;
	if (!SealingKeysGet(keys, QuorPKIVaultKeyGet, "fail to get key"))
		return 0;
	unsigned char sealed[QUOR_PKI_VAULT_FILE_SIZE];
	if (crypto_secretbox_easy(sealed, static_cast<const unsigned char *>(buf), len, keys.nonce.b, keys.key.b) != 0) {
		syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
		return 0;
	}
	return Replace(sealed);
}
