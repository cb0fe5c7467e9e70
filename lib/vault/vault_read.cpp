/*
 * Reads the sealed vault file and opens it into out. The path must name a regular file of exactly
 * 512 bytes, read whole in one call, and the secretbox must authenticate under key and nonce. Only
 * loud callers get the reasons logged, but a failed close is logged either way.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "vault_internal.h"

namespace quorvault {

int VaultRead(const unsigned char *key, const unsigned char *nonce, unsigned char *out, bool loud)
{
	// O_NONBLOCK: a FIFO planted at the path is refused below instead of hanging the open.
	int fd = open(QUOR_PKI_VAULT_PATH, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		if (loud)
			syslog(LOG_CRIT, "unable to load the Vault (open), %s", strerror(errno));
		return 0;
	}
	int result = 0;
	struct stat st;
	unsigned char sealed[QUOR_PKI_VAULT_FILE_SIZE] = {};
	if (fstat(fd, &st) != 0) {
		close(fd);
		return 0;
	}
	// The checks run in order and the first one that fails ends the chain, leaving result at 0.
	if (!S_ISREG(st.st_mode)) {
		if (loud)
			syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
	} else if (static_cast<int64_t>(st.st_size) != QUOR_PKI_VAULT_FILE_SIZE) {
		if (loud)
			syslog(LOG_CRIT, "invalid Vault: st_size");
	} else if (read(fd, sealed, sizeof(sealed)) != static_cast<ssize_t>(sizeof(sealed))) {
		if (loud)
			syslog(LOG_ERR, "unable to read the Vault");
	} else if (crypto_secretbox_open_easy(out, sealed, sizeof(sealed), nonce, key) != 0) {
		if (loud)
			syslog(LOG_ERR, "fail to decrypt vault");
	} else {
		result = 1;
	}
	if (close(fd) != 0)
		syslog(LOG_CRIT, "unable to load the Vault (close), %s", strerror(errno));
	return result;
}

} // namespace quorvault
