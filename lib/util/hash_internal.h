// Block layout helpers of the string table, used inside the utility library only.
#ifndef QLIBC_HASH_INTERNAL_H
#define QLIBC_HASH_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qlibc/szhash.h"

// The sizes stated for the block must hold on every machine.
static_assert(sizeof(SzHash) == QLIBC_SZHASH_HEADER_SIZE);
static_assert(sizeof(SzHashBucket) == QLIBC_SZHASH_BUCKET_SIZE);

namespace qlibc::szhash {

// Largest block handed out: every offset then fits with room to spare.
constexpr int64_t kMaxBlock = INT32_MAX;

inline int64_t BlockSize(int64_t buckets, int64_t pool)
{
	return QLIBC_SZHASH_HEADER_SIZE + buckets * QLIBC_SZHASH_BUCKET_SIZE + pool;
}

inline SzHashBucket &Bucket(SzHash *t, int i)
{
	return QLIBCSzHashBuckets(t)[i];
}

inline char *At(SzHash *t, uint32_t off)
{
	return off ? reinterpret_cast<char *>(t) + off : nullptr;
}

inline bool IsEmpty(const SzHashBucket &b)
{
	return b.key == 0 && b.value == 0;
}

inline bool IsLive(const SzHashBucket &b)
{
	return b.key != 0;
}

// Whether p points into the table's block: such a string dies when the table is rebuilt.
inline bool InBlock(const SzHash *t, const void *p)
{
	auto base = reinterpret_cast<uintptr_t>(t);
	auto q = reinterpret_cast<uintptr_t>(p);
	return q >= base && q - base < static_cast<uintptr_t>(BlockSize(t->buckets, t->poolSize));
}

} // namespace qlibc::szhash

#endif
