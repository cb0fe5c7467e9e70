/*
 * Reinserts each live pair of from into to by probing afresh. Returns the number of pairs copied,
 * or -1 at the first pair that finds no slot or pool room.
 */
#include "hash_internal.h"

using namespace qlibc::szhash;

extern "C" int QLIBCSzHashCopyAll(SzHash *from, SzHash *to)
{
	if (!from || !to || from == to)
		return -1;
	int n = 0;
	for (int i = 0; i < from->buckets; ++i) {
		const SzHashBucket &b = Bucket(from, i);
		if (!IsLive(b))
			continue;
		const char *key = At(from, b.key);
		int slot = QLIBCSzHashSlotForInsert(to, key);
		if (slot < 0 || QLIBCSzHashPutAt(to, key, At(from, b.value), slot) < 0)
			return -1;
		++n;
	}
	return n;
}
