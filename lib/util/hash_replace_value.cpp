#include <new>
#include <string>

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
	if (vlen + 1 > static_cast<size_t>(kMaxBlock)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	// A key or value taken from this table would be freed by a rebuild: keep a copy.
	std::string keyCopy, valueCopy;
	try {
		if (InBlock(table, key))
			key = keyCopy.assign(key).c_str();
		if (InBlock(table, value))
			value = valueCopy.assign(value).c_str();
	} catch (const std::bad_alloc &) {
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
	memcpy(At(t, t->cursor), value, vlen + 1);
	Bucket(t, *bucket).value = t->cursor;
	t->cursor += static_cast<uint32_t>(vlen + 1);
	t->poolFree -= static_cast<int32_t>(vlen + 1);
	return t;
}
