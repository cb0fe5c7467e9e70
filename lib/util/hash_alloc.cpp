/*
 * Default-bucket table whose pool is raised to QLIBC_SZHASH_MIN_POOL when size is smaller.
 */
#include "qlibc/szhash.h"

extern "C" SzHash *QLIBCSzHashAlloc(int size)
{
	return QLIBCSzHashAllocator(QLIBC_SZHASH_DEFAULT_BUCKETS, size > QLIBC_SZHASH_MIN_POOL ? size : QLIBC_SZHASH_MIN_POOL);
}
