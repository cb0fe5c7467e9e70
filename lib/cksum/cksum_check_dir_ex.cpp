#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cksum_internal.h"
#include "qlibc/cksum.h"
#include "qlibc/error.h"
#include "qlibc/log.h"
#include "qlibc/pipe.h"
#include "qlibc/trust.h"
#include "raii.h"

namespace {

constexpr size_t kPathLen = 256;

// The entry must resolve to something below the directory, judged on whole path
// components: /x/d2/f is not inside /x/d.
bool InsideDir(const char *dir, const char *file)
{
	qlibc::UniqueMalloc<char> realDir(realpath(dir, nullptr));
	qlibc::UniqueMalloc<char> realFile(realDir ? realpath(file, nullptr) : nullptr);
	if (!realDir || !realFile) {
		QLOG(LOG_ERR, "Failed to get realpath" QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return false;
	}
	const size_t n = strlen(realDir.get());
	const bool isRoot = n > 0 && realDir.get()[n - 1] == '/';
	if (strncmp(realFile.get(), realDir.get(), n) != 0 || (!isRoot && realFile.get()[n] != '/')) {
		QLOG(LOG_ERR, "Realpath is not compatible with input path");
		return false;
	}
	return true;
}

bool WriteAll(int fd, const char *buf, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, buf, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		buf += n;
		len -= static_cast<size_t>(n);
	}
	return true;
}

// The tool's output for the file, or a stand-in line for files it cannot read.
// The scratch file is made anew each time: /tmp is world-writable, and a file
// left there, or a link planted in its place, must not receive root's output.
int FillScratch(const char *path, const struct stat &st)
{
	// An empty directory planted at the name goes too; one with entries is
	// moved aside whole, so that it cannot fail the check.
	if (QLIBCTrustFileFreeAt(AT_FDCWD, QLIBC_CKSUM_TMP) != 1 || (unlink(QLIBC_CKSUM_TMP) != 0 && errno != ENOENT))
		return QLIBC_ERR_SYSCALL;
	qlibc::UniqueFd fd(open(QLIBC_CKSUM_TMP, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (!fd)
		return QLIBC_ERR_SYSCALL;
	if (qlibc::CksumSpecialFile(st.st_mode))
		return WriteAll(fd.get(), "0 0\n", 4) ? 0 : QLIBC_ERR_SYSCALL;
	if (S_ISLNK(st.st_mode)) {
		char text[32];
		int n = snprintf(text, sizeof(text), "0 %ld\n", static_cast<long>(st.st_size));
		return WriteAll(fd.get(), text, static_cast<size_t>(n)) ? 0 : QLIBC_ERR_SYSCALL;
	}

	FILE *pipe = QLIBCPopen(QLIBC_CKSUM_TOOL, "r", "-o", "3", path, nullptr);
	if (!pipe)
		return QLIBC_ERR_SYSCALL;
	// Read on the descriptor, retried when a signal interrupts it: taking that for
	// the end would close the pipe on the tool and refuse a good directory.
	int result = 0;
	char buf[4096];
	for (;;) {
		ssize_t n = read(fileno(pipe), buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			result = QLIBC_ERR_WRITE;
		if (n <= 0)
			break;
		if (!WriteAll(fd.get(), buf, static_cast<size_t>(n))) {
			result = QLIBC_ERR_WRITE;
			break;
		}
	}
	int status = QLIBCPclose(pipe);
	if (result != 0)
		return result;
	return status == 0 ? 0 : QLIBC_ERR_SYSCALL;
}

} // namespace

int qlibc::CksumCheckEntry(const char *dir, const CksumEntryLine &e)
{
	// A path that does not fit is refused, never looked up cut short.
	char path[kPathLen];
	int len = snprintf(path, sizeof(path), "%s/%s", dir, e.path);
	if (len < 0 || static_cast<size_t>(len) >= sizeof(path))
		return QLIBC_ERR_CKSUM_MISMATCH;
	if (!InsideDir(dir, path))
		return QLIBC_ERR_CKSUM_MISMATCH;

	struct stat st;
	if (lstat(path, &st) != 0)
		return QLIBC_ERR_STAT;
	if (int rc = FillScratch(path, st))
		return rc;

	// A negative offset would ask the sample function for a new random window; for
	// a file with content it is simply smaller than the size.
	if (e.sizeOffset < 0 && !qlibc::CksumSpecialFile(st.st_mode) && st.st_size > 0)
		return QLIBC_ERR_CKSUM_BAD_OFFSET;
	int offset = e.sizeOffset, sample = 0, size = 0;
	if (int rc = QLIBCCksumFileSample(path, &offset, &sample, &size))
		return rc;
	if (e.sample != sample || e.sizeNum != size)
		return QLIBC_ERR_CKSUM_MISMATCH;
	return QLIBCCksumCompareTmp(e.crc, e.size);
}

extern "C" int QLIBCCksumCheckDirEx(const char *dir, int trailer_required)
{
	if (!dir || !dir[0])
		return QLIBC_ERR_CKSUM_EMPTY_PATH;
	char manifest[kPathLen];
	int len = snprintf(manifest, sizeof(manifest), "%s/%s", dir, QLIBC_CKSUM_MANIFEST);
	if (len < 0 || static_cast<size_t>(len) >= sizeof(manifest))
		return QLIBC_ERR_OPEN;
	// Only a regular file is read: a FIFO would hang the check in its open.
	qlibc::UniqueFd fd(open(manifest, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	struct stat st;
	if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
		return QLIBC_ERR_OPEN;
	qlibc::UniqueFile fp(fdopen(fd.get(), "r"));
	if (!fp)
		return QLIBC_ERR_OPEN;
	fd.release();

	return qlibc::CksumReadManifest(fp.get(), trailer_required,
		[dir](const qlibc::CksumEntryLine &e) { return qlibc::CksumCheckEntry(dir, e); });
}
