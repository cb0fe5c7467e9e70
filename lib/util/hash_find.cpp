/*
 * Probes linearly from the key's home bucket: tombstones are passed, while an empty bucket or a
 * full wrap returns -1.
 */
#include "hash_internal.h"

using namespace qlibc::szhash;

extern "C" int QLIBCSzHashFind(SzHash *table, const char *key)
{
	int home = Home(table, key);
	if (home < 0)
		return -1;
	int i = home;
	do {
		const SzHashBucket &b = Bucket(table, i);
		if (IsEmpty(b))
			return -1;
		if (HoldsKey(table, b, key))
			return i;
		i = (i + 1) % table->buckets;
	} while (i != home);
	return -1;
}
