#include <cstdio>
#include <string>

#include "cksum_internal.h"
#include "qlibc/cksum.h"
#include "qlibc/error.h"
#include "raii.h"

extern "C" int QLIBCCksumCompareTmp(const char *crc, const char *size)
{
	if (!crc || !size)
		return QLIBC_ERR_CKSUM_MISMATCH;
	qlibc::UniqueFile fp(fopen(QLIBC_CKSUM_TMP, "re"));
	if (!fp)
		return QLIBC_ERR_OPEN;
	char line[512];
	if (!fgets(line, sizeof(line), fp.get()) || !line[0])
		return QLIBC_ERR_CKSUM_MISMATCH;
	const char *p = line;
	std::string field;
	if (!qlibc::CksumNextField(p, &field, QLIBC_CKSUM_NUM_MAX) || field != crc)
		return QLIBC_ERR_CKSUM_MISMATCH;
	if (!qlibc::CksumNextField(p, &field, QLIBC_CKSUM_NUM_MAX) || field != size)
		return QLIBC_ERR_CKSUM_MISMATCH;
	return 0;
}
