/*
 * Rebuilds a table with more buckets or pool when it is crowded or has too little room for need
 * bytes. The old table is freed only when a new one is returned.
 */
#include <cstdint>

#include "hash_internal.h"
#include "qlibc/error.h"

using namespace qlibc::szhash;

extern "C" SzHash *QLIBCSzHashGrow(SzHash *table, int need)
{
	if (!table || need < 0)
		return nullptr;
	int64_t buckets = table->buckets;
	// Grow the buckets while a quarter of them is still free, keeping probes short.
	float freeRatio = static_cast<float>(table->buckets - table->count) / static_cast<float>(table->buckets);
	if (freeRatio < 0.25f)
		buckets = buckets * 4 - 5;
	int64_t pool = table->poolSize;
	if (table->poolFree > need) {
		if (buckets == table->buckets)
			return table;
	} else {
		int64_t average = need;
		if (table->count > 0)
			average = static_cast<int64_t>(static_cast<float>(table->poolSize) / static_cast<float>(table->count));
		// Adds the average pair size for each free bucket, plus need: pool 400, 10 pairs in 16
		// buckets and need 30 add 6*40+30 = 270.
		pool += (table->buckets - table->count) * average + need;
	}
	if (buckets > INT32_MAX || pool > INT32_MAX || BlockSize(buckets, pool) > kMaxBlock) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	return QLIBCSzHashRebuild(table, static_cast<int>(buckets), static_cast<int>(pool));
}
