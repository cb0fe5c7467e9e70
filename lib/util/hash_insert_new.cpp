#include "hash_internal.h"
#include "qlibc/error.h"

using namespace qlibc::szhash;

extern "C" SzHash *QLIBCSzHashInsertNew(SzHash *table, const char *key, const char *value, int *bucket)
{
	if (!table || !key || !value || !bucket)
		return nullptr;
	size_t need = strlen(key) + strlen(value) + 2;
	GrowArgs args;
	if (!args.Keep(table, need, key, value)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	SzHash *t = QLIBCSzHashGrow(table, static_cast<int>(need));
	if (!t)
		return nullptr;
	// From here on t is the only valid table, also when the pair cannot be stored.
	if (t != table)
		*bucket = QLIBCSzHashSlotForInsert(t, key);
	if (*bucket < 0 || QLIBCSzHashPutAt(t, key, value, *bucket) < 0)
		*bucket = -1;
	return t;
}
