/*
 * Decides whether a process matches a pattern by a substring search of its command line, and
 * searches its stat line only when the command line gave no match. A file that cannot be opened or
 * read records an error and counts as no match; a failed command-line read also skips the stat
 * search.
 */
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/proc.h"
#include "raii.h"

namespace {

enum class Found { Yes, No, Failed };

// Looks for pattern in the first 255 bytes of /proc/<pid>/<name>, the NULs between
// arguments read as blanks.
Found SearchProcFile(pid_t pid, const char *name, const char *pattern)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/%u/%s", static_cast<unsigned int>(pid), name);
	qlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
	if (!fd) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return Found::Failed;
	}
	char buf[256] = {};
	ssize_t n = read(fd.get(), buf, sizeof(buf));
	if (n < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_READ);
		return Found::Failed;
	}
	// A full 256-byte read keeps only 255 bytes so the terminator fits: n=256 gives len=255.
	size_t len = static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1;
	buf[len] = '\0';
	while (len > 0 && buf[len - 1] == '\0')
		--len;
	for (size_t i = 0; i < len; ++i) {
		if (buf[i] == '\0')
			buf[i] = ' ';
	}
	return strstr(buf, pattern) ? Found::Yes : Found::No;
}

} // namespace

extern "C" int QLIBCProcMatch(pid_t pid, const char *pattern)
{
	if (!pattern) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	Found found = SearchProcFile(pid, "cmdline", pattern);
	if (found == Found::No)
		found = SearchProcFile(pid, "stat", pattern);
	return found == Found::Yes ? 1 : 0;
}
