/*
 * Tests an open-addressing string hash table whose header, bucket array and byte pool of
 * NUL-terminated keys and values share one allocation, with buckets holding pool offsets. Inserts
 * go through QLIBCSzHashSetValue, which takes the table's address because growing rebuilds the
 * table and stores the new pointer there; the Table wrapper owns that pointer and frees it.
 * Lookups probe linearly from the home bucket given by QLIBCSzHashIndex, wrapping past the last
 * bucket, and removal leaves a tombstone that probes pass over. The cases pin down growth
 * thresholds, what a rebuild keeps, and key enumeration in bucket order.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "qlibc/error.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"

namespace {

// Owns a table; the functions under test move it through Addr().
class Table {
public:
	// Takes ownership of t; copying is deleted so the table is freed only once.
	explicit Table(SzHash *t) : t_(t) {}
	~Table() { QLIBCSzHashFree(t_); }
	Table(const Table &) = delete;
	Table &operator=(const Table &) = delete;
	SzHash *get() const { return t_; }
	SzHash *operator->() const { return t_; }
	// Passed to functions that may rebuild the table; they store the new table here, so get() sees
	// it afterward.
	SzHash **Addr() { return &t_; }
	void Reset(SzHash *t)
	{
		QLIBCSzHashFree(t_);
		t_ = t;
	}

private:
	SzHash *t_;
};

// n distinct keys whose home bucket in a table of buckets is home.
std::vector<std::string> KeysHomedAt(int home, int buckets, size_t n)
{
	std::vector<std::string> keys;
	// Tries "k0", "k1", ... in order, keeping each key whose index in a table of the given size
	// equals home.
	for (int i = 0; keys.size() < n; ++i) {
		std::string k = "k" + std::to_string(i);
		if (QLIBCSzHashIndex(k.c_str(), buckets) == home)
			keys.push_back(k);
	}
	return keys;
}

std::string Key(int i)
{
	return "key" + std::to_string(i);
}

std::string Value(int i)
{
	return "v" + std::to_string(i);
}

struct IndexCase {
	const char *key;
	int buckets;
	int home;
};

TEST(SzHashIndex, Cases)
{
	const IndexCase cases[] = {
		{"abc", 31, 25},       // one partial word 0x636261
		{"ab", 31, 13},        // byte order inside a word matters ...
		{"ba", 31, 6},
		{"abcdefgh", 31, 10},  // ... word order does not
		{"efghabcd", 31, 10},
		{"abcde", 31, 21},     // full word plus a padded one
		{"", 31, 0},
		{"abc", 119, 0x636261 % 119},
		{"\xff\xff\xff\xff\xff\xff\xff\xff", 31, 2}, // bytes unsigned, sum wraps at 32 bits
		{"abc", 1, 0},
		{nullptr, 31, -1},
		{"abc", 0, -1},
		{"abc", -31, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key ? c.key : "(null)");
		// A null key or a bucket count of zero or below gives -1; with one bucket every key homes
		// at 0.
		EXPECT_EQ(QLIBCSzHashIndex(c.key, c.buckets), c.home);
	}
}

TEST(SzHashAlloc, ShapeAndLayout)
{
	struct Case {
		int size;
		int pool;
	};
	// A size of zero or below falls back to a 512-byte pool, a larger size is kept, and every
	// table starts with 31 buckets.
	for (const Case c : {Case{0, 512}, Case{-5, 512}, Case{512, 512}, Case{1000, 1000}}) {
		SCOPED_TRACE(c.size);
		Table t(QLIBCSzHashAlloc(c.size));
		ASSERT_NE(t.get(), nullptr);
		EXPECT_EQ(t->buckets, 31);
		EXPECT_EQ(t->poolSize, c.pool);
		EXPECT_EQ(t->poolFree, c.pool);
		EXPECT_EQ(t->count, 0);
		// 20 header bytes plus 31 buckets of 8 bytes each put the pool start at 268.
		EXPECT_EQ(t->cursor, 20u + 31u * 8u); // the pool follows header and buckets
		for (int i = 0; i < 31; ++i) {
			EXPECT_EQ(QLIBCSzHashBuckets(t.get())[i].key, 0u);
			EXPECT_EQ(QLIBCSzHashBuckets(t.get())[i].value, 0u);
		}
	}
}

TEST(SzHashAlloc, RefusesBadShapes)
{
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCSzHashAllocator(0, 512), nullptr);
	EXPECT_EQ(QLIBCSzHashAllocator(31, -1), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), 0); // bad arguments record nothing
	// A huge shape fails its allocation, and only this case records OUT_OF_MEMORY.
	EXPECT_EQ(QLIBCSzHashAllocator(0x10000000, 0x7fff0000), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OUT_OF_MEMORY);
	QLIBCSzHashFree(nullptr);
}

TEST(SzHashSetValue, PairLandsInPoolAndHomeBucket)
{
	Table t(QLIBCSzHashAlloc(0));
	const uint32_t start = t->cursor;
	// Returns bucket 25, the home of "abc" in 31 buckets; the pair costs 4 + 5 = 9 pool bytes with
	// terminators.
	EXPECT_EQ(QLIBCSzHashSetValue(t.Addr(), "abc", "xyz1"), 25);
	EXPECT_EQ(t->count, 1);
	EXPECT_EQ(t->poolFree, 512 - 9);
	EXPECT_EQ(t->cursor, start + 9);
	const SzHashBucket &b = QLIBCSzHashBuckets(t.get())[25];
	EXPECT_EQ(b.key, start); // key at the cursor, value right after it
	EXPECT_EQ(b.value, start + 4);
	EXPECT_STREQ(QLIBCSzHashSlotKey(t.get(), 25), "abc");
	EXPECT_STREQ(QLIBCSzHashSlotValue(t.get(), 25), "xyz1");
	EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), "abc"), "xyz1");
	// A prefix or an extension of a stored key does not match; keys are compared whole.
	EXPECT_EQ(QLIBCSzHashGetValue(t.get(), "ab"), nullptr);
	EXPECT_EQ(QLIBCSzHashGetValue(t.get(), "abcd"), nullptr);

	// Empty key and empty value are ordinary strings.
	EXPECT_EQ(QLIBCSzHashSetValue(t.Addr(), "", ""), 0);
	EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), ""), "");
	EXPECT_EQ(t->count, 2);
}

TEST(SzHashSetValue, SameKeyTwiceKeepsOneEntry)
{
	Table t(QLIBCSzHashAlloc(0));
	ASSERT_EQ(QLIBCSzHashSetValue(t.Addr(), "ab", "12345"), 13);
	char *first = QLIBCSzHashGetValue(t.get(), "ab");
	const int freeBefore = t->poolFree;

	// Not longer: copied over the old bytes.
	EXPECT_EQ(QLIBCSzHashSetValue(t.Addr(), "ab", "123"), 13);
	// A value no longer than the stored one is written over the old bytes, so the pointer and
	// poolFree stay the same.
	EXPECT_EQ(QLIBCSzHashGetValue(t.get(), "ab"), first);
	EXPECT_STREQ(first, "123");
	EXPECT_EQ(t->poolFree, freeBefore);
	EXPECT_EQ(QLIBCSzHashSetValue(t.Addr(), "ab", "abc"), 13);
	EXPECT_EQ(QLIBCSzHashGetValue(t.get(), "ab"), first);

	// Longer: new pool bytes at the cursor.
	EXPECT_EQ(QLIBCSzHashSetValue(t.Addr(), "ab", "1234567"), 13);
	char *second = QLIBCSzHashGetValue(t.get(), "ab");
	EXPECT_NE(second, first);
	EXPECT_STREQ(second, "1234567");
	// "1234567" costs 8 new bytes at the cursor; the old value's bytes stay used until a rebuild.
	EXPECT_EQ(t->poolFree, freeBefore - 8);
	EXPECT_EQ(t->count, 1);
	EXPECT_EQ(QLIBCSzHashEnumKey(t.get(), nullptr), 1);
}

TEST(SzHashSetValue, RefusesBadArgumentsWithoutErrorCode)
{
	Table t(QLIBCSzHashAlloc(0));
	SzHash *none = nullptr;
	QLIBCErrorSet(0, nullptr, 0);
	// A null table address, null table, null key or null value gives -1; removing an absent key
	// gives null, and none of these record an error.
	EXPECT_EQ(QLIBCSzHashSetValue(nullptr, "k", "v"), -1);
	EXPECT_EQ(QLIBCSzHashSetValue(&none, "k", "v"), -1);
	EXPECT_EQ(QLIBCSzHashSetValue(t.Addr(), nullptr, "v"), -1);
	EXPECT_EQ(QLIBCSzHashSetValue(t.Addr(), "k", nullptr), -1);
	EXPECT_EQ(QLIBCSzHashGetValue(nullptr, "k"), nullptr);
	EXPECT_EQ(QLIBCSzHashGetValue(t.get(), nullptr), nullptr);
	EXPECT_EQ(QLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
	EXPECT_EQ(QLIBCSzHashRemoveKey(t.get(), "k"), nullptr);
	EXPECT_EQ(QLIBCSzHashFind(t.get(), nullptr), -1);
	EXPECT_EQ(QLIBCSzHashSlotForInsert(nullptr, "k"), -1);
	EXPECT_EQ(QLIBCSzHashGrow(nullptr, 1), nullptr);
	EXPECT_EQ(QLIBCSzHashRebuild(nullptr, 31, 512), nullptr);
	EXPECT_EQ(QLIBCSzHashEnumKey(nullptr, nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), 0);
	EXPECT_EQ(t->count, 0);
}

// Three keys sharing home bucket h sit in h, h+1 and h+2.
class SzHashProbe : public ::testing::Test {
protected:
	// Each colliding key lands one bucket after the previous, going 30, 0, 1; the fourth key is
	// held back for the probe tests.
	void SetUp() override
	{
		keys = KeysHomedAt(home, 31, 4);
		for (int i = 0; i < 3; ++i)
			ASSERT_EQ(QLIBCSzHashSetValue(t.Addr(), keys[i].c_str(), Value(i).c_str()), (home + i) % 31);
	}
	static constexpr int home = 30; // probes wrap to bucket 0
	Table t{QLIBCSzHashAlloc(0)};
	std::vector<std::string> keys;
};

TEST_F(SzHashProbe, CollidingKeysWrapAround)
{
	EXPECT_EQ(QLIBCSzHashFind(t.get(), keys[0].c_str()), 30);
	EXPECT_EQ(QLIBCSzHashFind(t.get(), keys[1].c_str()), 0);
	EXPECT_EQ(QLIBCSzHashFind(t.get(), keys[2].c_str()), 1);
	// Find stops at the first bucket that never held a key, here bucket 2.
	EXPECT_EQ(QLIBCSzHashFind(t.get(), keys[3].c_str()), -1); // stops at the empty bucket 2
	EXPECT_EQ(QLIBCSzHashSlotForInsert(t.get(), keys[3].c_str()), 2);
}

TEST_F(SzHashProbe, RemovedKeyLeavesTombstoneThatProbesPass)
{
	char *removed = QLIBCSzHashRemoveKey(t.get(), keys[1].c_str());
	ASSERT_NE(removed, nullptr);
	EXPECT_STREQ(removed, "v1"); // stays readable until a rebuild
	EXPECT_EQ(t->count, 2);
	// A tombstone clears the key offset but keeps the value offset nonzero, which marks it apart
	// from a never-used bucket.
	EXPECT_EQ(QLIBCSzHashBuckets(t.get())[0].key, 0u);
	EXPECT_NE(QLIBCSzHashBuckets(t.get())[0].value, 0u);
	EXPECT_EQ(QLIBCSzHashSlotKey(t.get(), 0), nullptr);
	EXPECT_EQ(QLIBCSzHashSlotValue(t.get(), 0), nullptr);
	EXPECT_EQ(QLIBCSzHashGetValue(t.get(), keys[1].c_str()), nullptr);
	EXPECT_EQ(QLIBCSzHashRemoveKey(t.get(), keys[1].c_str()), nullptr);
	EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), keys[2].c_str()), "v2");

	// A key behind the tombstone is found again rather than stored twice.
	EXPECT_EQ(QLIBCSzHashSetValue(t.Addr(), keys[2].c_str(), "new"), 1);
	// keys[2] was updated in its own bucket 1, so the count stays 2.
	EXPECT_EQ(t->count, 2);
	// A new key takes the tombstone.
	EXPECT_EQ(QLIBCSzHashSetValue(t.Addr(), keys[3].c_str(), "v3"), 0);
	EXPECT_EQ(t->count, 3);
	EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), keys[3].c_str()), "v3");
	EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), keys[2].c_str()), "new");
	// The removed value's bytes are still intact because no rebuild has happened since the
	// removal.
	EXPECT_STREQ(removed, "v1");
}

TEST_F(SzHashProbe, TombstoneInHomeBucketIsNotReused)
{
	ASSERT_NE(QLIBCSzHashRemoveKey(t.get(), keys[0].c_str()), nullptr);
	// With only home bucket 30 tombstoned, keys[3] still goes to the never-used bucket 2.
	EXPECT_EQ(QLIBCSzHashSlotForInsert(t.get(), keys[3].c_str()), 2);
	ASSERT_NE(QLIBCSzHashRemoveKey(t.get(), keys[2].c_str()), nullptr);
	EXPECT_EQ(QLIBCSzHashSlotForInsert(t.get(), keys[3].c_str()), 1); // first keyless after home
	// keys[1] is still stored in bucket 0, so its own bucket is returned rather than a free one.
	EXPECT_EQ(QLIBCSzHashSlotForInsert(t.get(), keys[1].c_str()), 0); // present key wins
}

TEST(SzHashSlotForInsert, FullTableAnswersOnlyPresentKeys)
{
	// Four buckets, each holding one key homed there, so no bucket is free after the inserts.
	Table t(QLIBCSzHashAllocator(4, 512));
	std::vector<std::string> keys;
	for (int h = 0; h < 4; ++h)
		keys.push_back(KeysHomedAt(h, 4, 2)[0]);
	for (const auto &k : keys)
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), k.c_str(), "v"), 0);
	ASSERT_EQ(t->buckets, 4); // 3 of 4 live leaves a quarter free: no growth
	EXPECT_EQ(QLIBCSzHashFind(t.get(), "absent"), -1);
	EXPECT_EQ(QLIBCSzHashSlotForInsert(t.get(), "absent"), -1);
	EXPECT_EQ(QLIBCSzHashSlotForInsert(t.get(), keys[3].c_str()), QLIBCSzHashFind(t.get(), keys[3].c_str()));
	// Only the home bucket is keyless: it is still not reused.
	const std::string other = KeysHomedAt(1, 4, 2)[1];
	ASSERT_NE(QLIBCSzHashRemoveKey(t.get(), keys[1].c_str()), nullptr);
	// other homes at 1, whose key was removed; with its home tombstone not reusable and no other
	// bucket keyless, there is no slot.
	EXPECT_EQ(QLIBCSzHashSlotForInsert(t.get(), other.c_str()), -1);
}

TEST(SzHashGrow, BucketsGrowWhenUnderAQuarterIsFree)
{
	struct Case {
		int inserts;
		int buckets;
	};
	// Growth is checked before each insert: before the 25th, 24 live leave 7 free, and 7 × 4 = 28
	// < 31 grows to 119; before the 91st, 29 × 4 = 116 < 119 grows to 471.
	const Case cases[] = {
		{24, 31},  // 8 of 31 free before the 24th
		{25, 119}, // 7 of 31 free: rebuilt first
		{90, 119},
		{91, 471},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.inserts);
		// A 4096-byte pool keeps pool growth out of these cases.
		Table t(QLIBCSzHashAlloc(4096));
		for (int i = 0; i < c.inserts; ++i) {
			int b = QLIBCSzHashSetValue(t.Addr(), Key(i).c_str(), Value(i).c_str());
			ASSERT_GE(b, 0);
			EXPECT_EQ(QLIBCSzHashFind(t.get(), Key(i).c_str()), b);
		}
		EXPECT_EQ(t->buckets, c.buckets);
		EXPECT_EQ(t->count, c.inserts);
		for (int i = 0; i < c.inserts; ++i)
			EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), Key(i).c_str()), Value(i).c_str()) << Key(i);
		// With a null list the call only counts live keys.
		EXPECT_EQ(QLIBCSzHashEnumKey(t.get(), nullptr), c.inserts);
	}
}

TEST(SzHashGrow, RebuildDropsTombstonesAndAbandonedBytes)
{
	Table t(QLIBCSzHashAlloc(0));
	// After 22 inserts, a longer value for key 0 strands its old bytes and two removals leave
	// tombstones.
	for (int i = 0; i < 22; ++i)
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), Key(i).c_str(), Value(i).c_str()), 0);
	ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), Key(0).c_str(), "a longer value"), 0);
	ASSERT_NE(QLIBCSzHashRemoveKey(t.get(), Key(1).c_str()), nullptr);
	ASSERT_NE(QLIBCSzHashRemoveKey(t.get(), Key(2).c_str()), nullptr);
	// 20 live: four more keep 31 buckets, the fifth finds 7 of 31 free.
	for (int i = 22; i < 26; ++i)
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), Key(i).c_str(), Value(i).c_str()), 0);
	ASSERT_EQ(t->buckets, 31);
	ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), Key(26).c_str(), Value(26).c_str()), 0);
	EXPECT_EQ(t->buckets, 119);
	EXPECT_EQ(t->count, 25);
	// The live pairs still fit in 512 bytes, so the rebuild keeps the pool size.
	EXPECT_EQ(t->poolSize, 512); // the pool had room: same size
	size_t live = 0;
	// Sums live pair bytes with terminators, using 14 for key 0's longer value and skipping
	// removed keys 1 and 2.
	for (int i = 0; i < 27; ++i)
		if (i != 1 && i != 2)
			live += Key(i).size() + 1 + (i ? Value(i).size() : 14) + 1;
	EXPECT_EQ(t->poolFree, 512 - static_cast<int>(live));
	int tombstones = 0;
	for (int i = 0; i < t->buckets; ++i) {
		const SzHashBucket &b = QLIBCSzHashBuckets(t.get())[i];
		// A tombstone is a bucket with no key offset but a value offset.
		tombstones += b.key == 0 && b.value != 0;
	}
	EXPECT_EQ(tombstones, 0);
	EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), Key(0).c_str()), "a longer value");
	EXPECT_EQ(QLIBCSzHashGetValue(t.get(), Key(1).c_str()), nullptr);
}

TEST(SzHashGrow, PoolRule)
{
	struct Case {
		int pairs;       // small pairs set first
		size_t value;    // length of the value then set under key "k"
		int poolSize;    // expected pool afterwards
		int buckets = 31;
	};
	// New pool = old pool + free buckets × (pool size / live pairs, truncated) + bytes needed; for
	// example the third row gives 512 + 28 × 170 + (2 + 601).
	const Case cases[] = {
		{0, 508, 512},                      // need 511 < 512 free: fits exactly
		{0, 509, 512 + 31 * 512 + 512},     // need 512 == free: grows; empty table averages need
		{3, 600, 512 + 28 * 170 + 603},     // average 512 / 3 truncated
		{24, 300, 512 + 7 * 21 + 303, 119}, // 292 free and 7 of 31 buckets: both grow, free buckets counted before
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		Table t(QLIBCSzHashAlloc(0));
		for (int i = 0; i < c.pairs; ++i)
			ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), Key(i).c_str(), Value(i).c_str()), 0);
		const std::string big(c.value, 'x');
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), "k", big.c_str()), 0);
		EXPECT_EQ(t->poolSize, c.poolSize);
		EXPECT_EQ(t->buckets, c.buckets);
		EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), "k"), big.c_str());
		for (int i = 0; i < c.pairs; ++i)
			EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), Key(i).c_str()), Value(i).c_str());
	}
}

TEST(SzHashGrow, LongerReplacementRebuildsAndKeepsKey)
{
	Table t(QLIBCSzHashAlloc(0));
	ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), "a", "short"), 0);
	ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), "b", "other"), 0);
	const std::string big(700, 'y');
	// The 700-byte value does not fit the 512-byte pool, so a rebuild occurs and "a" still reports
	// its home bucket.
	ASSERT_EQ(QLIBCSzHashSetValue(t.Addr(), "a", big.c_str()), QLIBCSzHashIndex("a", 31));
	EXPECT_GT(t->poolSize, 512);
	EXPECT_EQ(t->count, 2);
	EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), "a"), big.c_str());
	EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), "b"), "other");
}

TEST(SzHashGrow, ReturnsSameTableWhenThereIsRoom)
{
	Table t(QLIBCSzHashAlloc(0));
	// When the requested bytes fit the free pool, the same table is returned and nothing is
	// rebuilt.
	EXPECT_EQ(QLIBCSzHashGrow(t.get(), 100), t.get());
	EXPECT_EQ(QLIBCSzHashGrow(t.get(), 511), t.get());
}

// Keys and values handed back by a table die with its rebuild: setting them
// into the same table must still store the right text.
TEST(SzHashSetValue, StringsFromTheSameTableSurviveARebuild)
{
	const std::string big(400, 'x');
	{
		SCOPED_TRACE("new key, bucket growth");
		Table t(QLIBCSzHashAlloc(0));
		for (int i = 0; i < 24; ++i)
			ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), Key(i).c_str(), Value(i).c_str()), 0);
		// The value points into the old pool, which the bucket growth triggered by this insert
		// replaces.
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), "copy", QLIBCSzHashGetValue(t.get(), Key(5).c_str())), 0);
		ASSERT_EQ(t->buckets, 119);
		EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), "copy"), "v5");
	}
	{
		SCOPED_TRACE("new key, pool growth");
		Table t(QLIBCSzHashAlloc(0));
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), "big", big.c_str()), 0);
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), "copy", QLIBCSzHashGetValue(t.get(), "big")), 0);
		ASSERT_GT(t->poolSize, 512);
		EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), "copy"), big.c_str());
	}
	{
		SCOPED_TRACE("longer value, key and value from the table");
		Table t(QLIBCSzHashAlloc(0));
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), "big", big.c_str()), 0);
		int slot = QLIBCSzHashSetValue(t.Addr(), "k", "1");
		ASSERT_GE(slot, 0);
		ASSERT_EQ(QLIBCSzHashSetValue(t.Addr(), QLIBCSzHashSlotKey(t.get(), slot), QLIBCSzHashGetValue(t.get(), "big")), slot);
		ASSERT_GT(t->poolSize, 512);
		EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), "k"), big.c_str());
		EXPECT_EQ(t->count, 2);
	}
	{
		SCOPED_TRACE("in place, overlapping the old value");
		Table t(QLIBCSzHashAlloc(0));
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), "k", "abcdef"), 0);
		// The new value starts two bytes into the old one, so source and destination overlap.
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), "k", QLIBCSzHashGetValue(t.get(), "k") + 2), 0);
		EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), "k"), "cdef");
	}
}

TEST(SzHashRebuild, ShapeTooSmallKeepsOldTable)
{
	Table t(QLIBCSzHashAlloc(0));
	for (int i = 0; i < 5; ++i)
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), Key(i).c_str(), Value(i).c_str()), 0);
	// Three buckets cannot hold five keys and 10 bytes cannot hold their 40 pool bytes, so both
	// refusals leave the table as it was.
	EXPECT_EQ(QLIBCSzHashRebuild(t.get(), 3, 512), nullptr); // too few buckets
	EXPECT_EQ(QLIBCSzHashRebuild(t.get(), 31, 10), nullptr); // too small a pool
	EXPECT_EQ(t->count, 5);
	EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), Key(4).c_str()), "v4");

	// Each pair "keyN" and "vN" takes 5 + 3 = 8 bytes, so 40 bytes is an exact fit and is
	// accepted.
	SzHash *r = QLIBCSzHashRebuild(t.get(), 7, 40);
	ASSERT_NE(r, nullptr);
	*t.Addr() = r;
	EXPECT_EQ(t->buckets, 7);
	EXPECT_EQ(t->poolFree, 0); // five pairs of 8 bytes
	for (int i = 0; i < 5; ++i)
		EXPECT_STREQ(QLIBCSzHashGetValue(t.get(), Key(i).c_str()), Value(i).c_str());
}

TEST(SzHashCopyAll, CopiesLivePairsOnly)
{
	Table from(QLIBCSzHashAlloc(0));
	Table to(QLIBCSzHashAllocator(5, 100));
	ASSERT_GE(QLIBCSzHashSetValue(from.Addr(), "a", "1"), 0);
	ASSERT_GE(QLIBCSzHashSetValue(from.Addr(), "b", "2"), 0);
	ASSERT_GE(QLIBCSzHashSetValue(from.Addr(), "c", "3"), 0);
	ASSERT_NE(QLIBCSzHashRemoveKey(from.get(), "b"), nullptr);
	// Returns the number of pairs copied; the tombstoned "b" is skipped.
	EXPECT_EQ(QLIBCSzHashCopyAll(from.get(), to.get()), 2);
	EXPECT_EQ(to->count, 2);
	EXPECT_STREQ(QLIBCSzHashGetValue(to.get(), "a"), "1");
	EXPECT_STREQ(QLIBCSzHashGetValue(to.get(), "c"), "3");
	EXPECT_EQ(QLIBCSzHashGetValue(to.get(), "b"), nullptr);
	EXPECT_EQ(QLIBCSzHashCopyAll(from.get(), nullptr), -1);
}

TEST(SzHashPutAt, RefusesWhatDoesNotFit)
{
	Table t(QLIBCSzHashAllocator(3, 6));
	// Bucket 3 lies outside a three-bucket table.
	EXPECT_EQ(QLIBCSzHashPutAt(t.get(), "ab", "cd", 3), -1);
	EXPECT_EQ(QLIBCSzHashPutAt(t.get(), "ab", "cde", 0), -1); // 7 bytes into 6
	EXPECT_EQ(t->count, 0);
	EXPECT_EQ(t->poolFree, 6);
	// "ab" and "cd" with terminators fill the 6-byte pool exactly, stored in the given bucket.
	EXPECT_EQ(QLIBCSzHashPutAt(t.get(), "ab", "cd", 1), 1);
	EXPECT_EQ(t->poolFree, 0);
	EXPECT_EQ(t->count, 1);
	EXPECT_STREQ(QLIBCSzHashSlotValue(t.get(), 1), "cd");
}

TEST(SzHashEnumKey, BucketOrderAndCountOnly)
{
	Table t(QLIBCSzHashAlloc(0));
	SzList *list = QLIBCSzListAlloc(0);
	ASSERT_NE(list, nullptr);
	// An empty table appends nothing and returns 0.
	EXPECT_EQ(QLIBCSzHashEnumKey(t.get(), &list), 0);
	EXPECT_EQ(list->count, 0);
	for (const char *k : {"abc", "ab", "ba", "gone"})
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), k, "v"), 0);
	ASSERT_NE(QLIBCSzHashRemoveKey(t.get(), "gone"), nullptr);
	EXPECT_EQ(QLIBCSzHashEnumKey(t.get(), nullptr), 3);
	EXPECT_EQ(list->count, 0);
	EXPECT_EQ(QLIBCSzHashEnumKey(t.get(), &list), 3);
	ASSERT_EQ(list->count, 3);
	EXPECT_STREQ(QLIBCSzListGet(list, 0), "ba");  // bucket 6
	EXPECT_STREQ(QLIBCSzListGet(list, 1), "ab");  // bucket 13
	EXPECT_STREQ(QLIBCSzListGet(list, 2), "abc"); // bucket 25
	QLIBCSzListFree(list);

	SzList *none = nullptr;
	// A pointer to a null list is refused with -1.
	EXPECT_EQ(QLIBCSzHashEnumKey(t.get(), &none), -1);
}

TEST(SzHashEnumKey, ManyKeysGrowTheList)
{
	Table t(QLIBCSzHashAlloc(0));
	for (int i = 0; i < 200; ++i)
		ASSERT_GE(QLIBCSzHashSetValue(t.Addr(), Key(i).c_str(), Value(i).c_str()), 0);
	SzList *list = QLIBCSzListAlloc(0);
	ASSERT_NE(list, nullptr);
	// 200 keys force several table rebuilds, and the list grows from its zero-size start.
	EXPECT_EQ(QLIBCSzHashEnumKey(t.get(), &list), 200);
	ASSERT_EQ(list->count, 200);
	int prev = -1;
	for (int i = 0; i < 200; ++i) {
		// Each listed key's bucket must exceed the previous one, confirming the list follows
		// bucket order.
		int b = QLIBCSzHashFind(t.get(), QLIBCSzListGet(list, i));
		EXPECT_GT(b, prev);
		prev = b;
	}
	QLIBCSzListFree(list);
}

} // namespace
