#include "qlibc/szhash.h"

extern "C" SzHash *QLIBCSzHashRebuild(SzHash *table, int buckets, int pool)
{
	if (!table)
		return nullptr;
	SzHash *t = QLIBCSzHashAllocator(buckets, pool);
	if (!t)
		return nullptr;
	// A shape too small for the live pairs fails whole, the old table untouched.
	if (QLIBCSzHashCopyAll(table, t) < 0) {
		QLIBCSzHashFree(t);
		return nullptr;
	}
	QLIBCSzHashFree(table);
	return t;
}
