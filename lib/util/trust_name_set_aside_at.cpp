#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/trust.h"
#include "raii.h"

namespace {

constexpr int kAsideAttempts = 64;
constexpr size_t kSuffixLen = 6;

// A new directory named "<prefix>.<base>.XXXXXX" (six random letters and
// digits) relative to dir, mode 0700: only root can enter it, and it is made
// here, never one that someone else put there. Its path is left in path.
bool MakeAsideDir(int dir, const char *name, char *path, size_t size)
{
	static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
	const char *slash = strrchr(name, '/');
	int prefixLen = slash ? static_cast<int>(slash - name + 1) : 0;
	const char *base = name + prefixLen;
	for (int attempt = 0; attempt < kAsideAttempts; ++attempt) {
		unsigned char random[kSuffixLen];
		if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random)))
			return false;
		char suffix[kSuffixLen + 1];
		for (size_t i = 0; i < kSuffixLen; ++i)
			suffix[i] = kLetters[random[i] % (sizeof(kLetters) - 1)];
		suffix[kSuffixLen] = '\0';
		int n = snprintf(path, size, "%.*s.%s.%s", prefixLen, name, base, suffix);
		if (n < 0 || static_cast<size_t>(n) >= size) {
			errno = ENAMETOOLONG;
			return false;
		}
		if (mkdirat(dir, path, 0700) == 0)
			return true;
		if (errno != EEXIST)
			return false;
	}
	return false;
}

} // namespace

extern "C" int QLIBCTrustNameSetAsideAt(int dir, const char *name, char *aside, size_t size)
{
	const char *base = name ? strrchr(name, '/') : nullptr;
	base = base ? base + 1 : name;
	if (!base || !*base || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
		errno = EINVAL;
		return -1;
	}
	char path[PATH_MAX];
	if (!MakeAsideDir(dir, name, path, sizeof(path)))
		return -1;
	qlibc::UniqueFd asideFd(openat(dir, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	// renameat moves a link itself, and a directory with all it holds: nothing
	// is opened, followed or removed.
	if (asideFd && renameat(dir, name, asideFd.get(), base) == 0) {
		if (aside && size)
			snprintf(aside, size, "%s", path);
		return 1;
	}
	int e = errno;
	// The directory is still this call's own and empty.
	unlinkat(dir, path, AT_REMOVEDIR);
	if (e == ENOENT)
		return 0;
	errno = e;
	return -1;
}
