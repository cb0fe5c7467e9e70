/*
 * Inserts key or replaces its value, storing any moved table in *table even when the pair is not
 * stored. Returns the bucket, or -1 on failure.
 */
#include "hash_internal.h"

using namespace qlibc::szhash;

extern "C" int QLIBCSzHashSetValue(SzHash **table, const char *key, const char *value)
{
	if (!table || !*table || !key || !value)
		return -1;
	int bucket = QLIBCSzHashSlotForInsert(*table, key);
	if (bucket < 0)
		return -1;
	// A live slot holds this key, so its value is replaced.
	SzHash *t = IsLive(Bucket(*table, bucket))
		? QLIBCSzHashReplaceValue(*table, key, value, &bucket)
		: QLIBCSzHashInsertNew(*table, key, value, &bucket);
	if (!t)
		return -1;
	*table = t;
	return bucket;
}
