#include "hash_internal.h"

using namespace qlibc::szhash;

extern "C" int QLIBCSzHashSlotForInsert(SzHash *table, const char *key)
{
	int home = Home(table, key);
	if (home < 0)
		return -1;
	const SzHashBucket &h = Bucket(table, home);
	if (IsEmpty(h) || HoldsKey(table, h, key))
		return home;
	// The key may still sit further on, past tombstones: remember the first
	// keyless bucket but keep probing until an empty one.
	int remembered = -1;
	for (int i = (home + 1) % table->buckets; i != home; i = (i + 1) % table->buckets) {
		const SzHashBucket &b = Bucket(table, i);
		if (IsLive(b)) {
			if (HoldsKey(table, b, key))
				return i;
			continue;
		}
		if (remembered < 0)
			remembered = i;
		if (IsEmpty(b))
			return remembered;
	}
	return remembered;
}
