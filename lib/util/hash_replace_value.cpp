#include "hash_internal.h"
#include "qlibc/error.h"

using namespace qlibc::szhash;

extern "C" SzHash *QLIBCSzHashReplaceValue(SzHash *table, const char *key, const char *value, int *bucket)
{
	if (!table || !key || !value || !bucket || *bucket < 0 || *bucket >= table->buckets)
		return nullptr;
	SzHashBucket &b = Bucket(table, *bucket);
	if (!IsLive(b))
		return nullptr;
	char *old = At(table, b.value);
	size_t vlen = strlen(value);
	if (vlen <= strlen(old)) {
		// value may overlap the old bytes when it came from this table.
		memmove(old, value, vlen + 1);
		return table;
	}
	GrowArgs args;
	if (!args.Keep(table, vlen + 1, key, value)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	SzHash *t = QLIBCSzHashGrow(table, static_cast<int>(vlen + 1));
	if (!t)
		return nullptr;
	// From here on t is the only valid table, also when the value cannot be stored.
	if (t != table)
		*bucket = QLIBCSzHashFind(t, key);
	if (*bucket < 0 || vlen + 1 > static_cast<size_t>(t->poolFree)) {
		*bucket = -1;
		return t;
	}
	Bucket(t, *bucket).value = Append(t, value, vlen);
	return t;
}
