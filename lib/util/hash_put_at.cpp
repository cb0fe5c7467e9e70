#include "hash_internal.h"

using namespace qlibc::szhash;

extern "C" int QLIBCSzHashPutAt(SzHash *table, const char *key, const char *value, int bucket)
{
	if (!table || !key || !value || bucket < 0 || bucket >= table->buckets)
		return -1;
	size_t klen = strlen(key);
	size_t vlen = strlen(value);
	// Never write past the pool: a pair that does not fit is refused.
	if (klen + vlen + 2 > static_cast<size_t>(table->poolFree))
		return -1;
	char *dst = At(table, table->cursor);
	memcpy(dst, key, klen + 1);
	memcpy(dst + klen + 1, value, vlen + 1);
	SzHashBucket &b = Bucket(table, bucket);
	if (!IsLive(b))
		++table->count;
	b.key = table->cursor;
	b.value = table->cursor + static_cast<uint32_t>(klen + 1);
	table->cursor += static_cast<uint32_t>(klen + vlen + 2);
	table->poolFree -= static_cast<int32_t>(klen + vlen + 2);
	return bucket;
}
