#include <cerrno>
#include <fcntl.h>

#include "qlibc/trust.h"

namespace {

// Someone who keeps planting the name again wins only this many times.
constexpr int kClaimAttempts = 3;

} // namespace

extern "C" int QLIBCTrustFileClaimAt(int dir, const char *name, int flags, mode_t mode)
{
	for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
		int dropped = QLIBCTrustFileFreeAt(dir, name);
		if (dropped <= 0)
			return -1;
		// Judged again on the descriptor: a name planted since the drop is
		// opened but refused, never written.
		int fd = QLIBCTrustFileOpenAt(dir, name, flags | O_CREAT, mode);
		if (fd >= 0 || errno != EPERM)
			return fd;
	}
	errno = EPERM;
	return -1;
}
