/*
 * The result points into the pool and dies when a rebuild frees this table.
 */
#include "hash_internal.h"

using namespace qlibc::szhash;

extern "C" char *QLIBCSzHashGetValue(SzHash *table, const char *key)
{
	int i = QLIBCSzHashFind(table, key);
	if (i < 0)
		return nullptr;
	return At(table, Bucket(table, i).value);
}
