#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "raii.h"

namespace {

// Opens an existing regular file for an in-place rewrite and empties it; a
// missing one is created without following a link left at path. A link is not
// written through, and a FIFO must neither hang the caller nor be written.
int OpenTruncated(const char *path)
{
	qlibc::UniqueFd fd(open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
	if (!fd)
		return errno == ENOENT ? qlibc::kv::CreateNew(path) : -1;
	struct stat st;
	if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd.get(), 0) != 0)
		return -1;
	return fd.release();
}

} // namespace

extern "C" int QLIBCFileSetPair(const char *path, SzHash *pairs, const char *format)
{
	using namespace qlibc::kv;
	// Whatever the table writer would refuse is refused before the file is truncated.
	if (!path || !pairs || TableHasLineBreak(pairs)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (!QLIBCFileCheckFormat(format)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueFd fd(OpenTruncated(path));
	if (!fd) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	qlibc::UniqueFile fp;
	if (!AdoptStream(fd, fp)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	int ret = QLIBCSzHash2File(fp.get(), nullptr, pairs, format);
	bool synced = fflush(fp.get()) == 0 && fsync(fileno(fp.get())) == 0;
	bool closed = fclose(fp.release()) == 0;
	if (ret == 0 && !(synced && closed)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		return -1;
	}
	return ret == 0 ? 0 : -1;
}
