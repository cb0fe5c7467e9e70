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
	SzHashBucket &b = Bucket(table, bucket);
	if (!IsLive(b))
		++table->count;
	// Key at the cursor, value right after it.
	b.key = Append(table, key, klen);
	b.value = Append(table, value, vlen);
	return bucket;
}
