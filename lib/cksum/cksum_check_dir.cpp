/*
 * Checks a directory against its manifest, with the closing trailer line optional.
 */
#include "qlibc/cksum.h"
#include "qlibc/error.h"

extern "C" int QLIBCCksumCheckDir(const char *dir)
{
	if (!dir || !dir[0])
		return QLIBC_ERR_CKSUM_EMPTY_PATH;
	return QLIBCCksumCheckDirEx(dir, 0);
}
