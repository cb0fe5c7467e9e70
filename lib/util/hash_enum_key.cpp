/*
 * Counts the live pairs and pushes each key onto *keys when keys is given; with a null keys it
 * only counts.
 */
#include "hash_internal.h"
#include "qlibc/szlist.h"

using namespace qlibc::szhash;

extern "C" int QLIBCSzHashEnumKey(SzHash *table, SzList **keys)
{
	if (!table)
		return -1;
	// An empty table returns 0 without scanning its buckets.
	if (table->count == 0)
		return 0;
	int n = 0;
	for (int i = 0; i < table->buckets; ++i) {
		const SzHashBucket &b = Bucket(table, i);
		if (!IsLive(b))
			continue;
		if (keys && QLIBCSzListPush(keys, At(table, b.key)) < 0)
			return -1;
		++n;
	}
	return n;
}
