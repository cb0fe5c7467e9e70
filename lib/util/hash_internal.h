// Block layout helpers of the string table, used inside the utility library only.
#ifndef QLIBC_HASH_INTERNAL_H
#define QLIBC_HASH_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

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

// Home bucket of key, or -1 for a missing table or key.
inline int Home(SzHash *t, const char *key)
{
	return t && key ? QLIBCSzHashIndex(key, t->buckets) : -1;
}

// Whether b is live and holds key: keys compare exactly.
inline bool HoldsKey(SzHash *t, const SzHashBucket &b, const char *key)
{
	return IsLive(b) && strcmp(At(t, b.key), key) == 0;
}

// Copies s (len bytes and its NUL) to the cursor and returns its offset.
// The caller has made sure that it fits the free pool.
inline uint32_t Append(SzHash *t, const char *s, size_t len)
{
	uint32_t off = t->cursor;
	memcpy(At(t, off), s, len + 1);
	t->cursor += static_cast<uint32_t>(len + 1);
	t->poolFree -= static_cast<int32_t>(len + 1);
	return off;
}

// Key and value of a call that may grow the table by need bytes. A string
// taken from this table would be freed by a rebuild, so such a one is copied
// and the pointer moved to the copy, which lives as long as this object.
class GrowArgs {
public:
	// false when need can never fit a block or a copy fails: the caller
	// records QLIBC_ERR_OUT_OF_MEMORY.
	bool Keep(const SzHash *t, size_t need, const char *&key, const char *&value) noexcept
	{
		if (need > static_cast<size_t>(kMaxBlock))
			return false;
		try {
			if (InBlock(t, key))
				key = key_.assign(key).c_str();
			if (InBlock(t, value))
				value = value_.assign(value).c_str();
		} catch (const std::bad_alloc &) {
			return false;
		}
		return true;
	}

private:
	std::string key_;
	std::string value_;
};

} // namespace qlibc::szhash

#endif
