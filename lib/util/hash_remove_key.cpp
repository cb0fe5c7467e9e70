#include "hash_internal.h"

using namespace qlibc::szhash;

extern "C" char *QLIBCSzHashRemoveKey(SzHash *table, const char *key)
{
	int i = QLIBCSzHashFind(table, key);
	if (i < 0)
		return nullptr;
	// The value stays as the tombstone mark, so probes keep going past this bucket.
	SzHashBucket &b = Bucket(table, i);
	b.key = 0;
	--table->count;
	return At(table, b.value);
}
