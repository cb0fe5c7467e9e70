/*
 * Allocates one zeroed block that holds the header, the bucket array and the string pool, so every
 * bucket starts empty.
 */
#include <cstdlib>

#include "hash_internal.h"
#include "qlibc/error.h"

using namespace qlibc::szhash;

extern "C" SzHash *QLIBCSzHashAllocator(int buckets, int pool)
{
	if (buckets <= 0 || pool < 0)
		return nullptr;
	int64_t size = BlockSize(buckets, pool);
	if (size > kMaxBlock) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	auto *t = static_cast<SzHash *>(calloc(1, static_cast<size_t>(size)));
	if (!t) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	t->poolSize = pool;
	t->poolFree = pool;
	t->buckets = buckets;
	t->count = 0;
	// The cursor starts just past the buckets, so offset 0 never names a string and At maps it to
	// null.
	t->cursor = static_cast<uint32_t>(BlockSize(buckets, 0));
	return t;
}
