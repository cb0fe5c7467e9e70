/*
 * Reads the chassis serial from a file in /tmp, and counts the file only when the trust check
 * opens it. The first line, trimmed of spaces, is copied into buf, cut to len - 1 characters. Each
 * failure records its error and returns -1.
 */
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "qlibc/error.h"
#include "qlibc/str.h"
#include "qlibc/trust.h"
#include "quorsdk/serial.h"
#include "raii.h"

namespace {

constexpr const char *kChassisSerialPath = "/tmp/quor-chassis-serial-number";

// Anyone may write in /tmp: only a trusted file counts; anything else is as
// good as absent.
FILE *OpenTrusted()
{
	// A null handle means the trust check refused the file or the file is absent.
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(AT_FDCWD, kChassisSerialPath, O_RDONLY, 0));
	if (!fd)
		return nullptr;
	// If fdopen succeeds, the FILE owns the descriptor, so the guard releases it; if fdopen fails,
	// the guard closes it.
	FILE *fp = fdopen(fd.get(), "r");
	if (fp)
		fd.release();
	return fp;
}

} // namespace

extern "C" int QUORChassisSerialNumberGet(char *buf, int len)
{
	if (!buf || len <= 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueFile fp(OpenTrusted());
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	// 36 bytes, so fgets keeps at most 35 characters, which is a serial's maximum.
	char line[36] = {};
	if (!fgets(line, sizeof(line), fp.get())) {
		QLIBC_ERR_RECORD(QLIBC_ERR_READ);
		return -1;
	}
	if (QLIBCStrTrimSpace(line, nullptr) < 0)
		return -1;
	snprintf(buf, static_cast<size_t>(len), "%s", line);
	return 0;
}
