/*
 * Compares the first two fields of the scratch file's first line with the expected checksum and
 * size strings. It returns 0 only when both match, and a mismatch or an empty or unreadable line
 * gives a mismatch code.
 */
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "cksum_internal.h"
#include "qlibc/cksum.h"
#include "qlibc/error.h"
#include "qlibc/trust.h"
#include "raii.h"

extern "C" int QLIBCCksumCompareTmp(const char *crc, const char *size)
{
	if (!crc || !size)
		return QLIBC_ERR_CKSUM_MISMATCH;
	// The scratch file lies in world-writable /tmp: only a trusted one is read.
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(AT_FDCWD, QLIBC_CKSUM_TMP, O_RDONLY, 0));
	if (!fd)
		return QLIBC_ERR_OPEN;
	qlibc::UniqueFile fp(fdopen(fd.get(), "r"));
	if (!fp)
		return QLIBC_ERR_OPEN;
	fd.release();
	char line[512];
	if (!fgets(line, sizeof(line), fp.get()) || !line[0])
		return QLIBC_ERR_CKSUM_MISMATCH;
	const char *p = line;
	char field[QLIBC_CKSUM_NUM_MAX + 1];
	// Fields are compared as text, so "012" does not match "12".
	if (!qlibc::CksumNextField(p, field, QLIBC_CKSUM_NUM_MAX) || strcmp(field, crc) != 0)
		return QLIBC_ERR_CKSUM_MISMATCH;
	if (!qlibc::CksumNextField(p, field, QLIBC_CKSUM_NUM_MAX) || strcmp(field, size) != 0)
		return QLIBC_ERR_CKSUM_MISMATCH;
	return 0;
}
