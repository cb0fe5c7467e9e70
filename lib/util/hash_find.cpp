#include "hash_internal.h"

using namespace qlibc::szhash;

extern "C" int QLIBCSzHashFind(SzHash *table, const char *key)
{
	if (!table || !key)
		return -1;
	int home = QLIBCSzHashIndex(key, table->buckets);
	if (home < 0)
		return -1;
	int i = home;
	do {
		const SzHashBucket &b = Bucket(table, i);
		if (IsEmpty(b))
			return -1;
		if (IsLive(b) && strcmp(At(table, b.key), key) == 0)
			return i;
		i = (i + 1) % table->buckets;
	} while (i != home);
	return -1;
}
