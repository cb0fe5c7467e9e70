// SzHash driven by operation bytes, checked against a std::map and the table's own shape rules.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "hash_internal.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "raii.h"

namespace {

using namespace qlibc::szhash;

// What the table must hold, and its shape: buckets, pool size and pool bytes used.
struct Model {
	// Expected contents keyed by key text; a std::map, so picking the n-th pair by iteration order
	// is repeatable for the same input.
	std::map<std::string, std::string> pairs;
	int64_t buckets = QLIBC_SZHASH_DEFAULT_BUCKETS;
	// Starts at the minimum pool; the driver raises it to the asked size when that is larger.
	int64_t pool = QLIBC_SZHASH_MIN_POOL;
	// Pool bytes written so far, key and value terminators included; each modelled rebuild resets
	// it to Live(), since only live strings are carried over.
	int64_t used = 0;

	// Bytes the live pairs take in a packed pool: each key and value plus one NUL apiece, so key
	// "ab" with value "xyz" costs 2 + 3 + 2 = 7.
	int64_t Live() const
	{
		int64_t n = 0;
		for (const auto &kv : pairs)
			n += static_cast<int64_t>(kv.first.size() + kv.second.size()) + 2;
		return n;
	}
	int64_t Free() const { return pool - used; }
};

// Keys from a few letters (so that home buckets collide), values of any length.
std::string NextText(fuzz::Bytes &in, bool key)
{
	// Eight letters, indexed by the low three bits of an input byte.
	static const char kLetters[] = "abcdeABC";
	const uint8_t h = in.U8();
	std::string s;
	// Keys take h % 7, so 0 to 6 bytes; values take the low five bits, 0 to 31. Input running out
	// gives a shorter text.
	const size_t n = key ? h % 7 : h & 0x1f;
	for (size_t i = 0; i < n && !in.Empty(); ++i) {
		const uint8_t b = in.U8();
		// Bit 7 of the header byte picks raw bytes over letters.
		s += (h & 0x80) ? static_cast<char>(b) : kLetters[b & 7];
	}
	// Bit 6 on a value appends up to 255 copies of it (of "v" when empty), which is what forces
	// pool growth.
	if (!key && (h & 0x40)) {
		const std::string unit = s.empty() ? "v" : s;
		for (int k = in.U8(); k > 0; --k)
			s += unit;
	}
	// Building the result from c_str() cuts it at the first NUL, so no key or value carries an
	// embedded NUL into the C API.
	return s.c_str();
}

// The home bucket: little-endian 32-bit words summed with wrap-around.
int RefIndex(const std::string &key, int buckets)
{
	// Example: "abcde" gives the words 0x64636261 and 0x65; their sum, wrapping modulo 2^32, is
	// then reduced by the bucket count.
	uint32_t sum = 0;
	for (size_t i = 0; i < key.size(); i += 4) {
		uint32_t word = 0;
		for (size_t k = 0; k < 4 && i + k < key.size(); ++k)
			word |= static_cast<uint32_t>(static_cast<unsigned char>(key[i + k])) << (8 * k);
		sum += word;
	}
	// The remainder is taken unsigned, so the index lies in 0..buckets-1 even when the sum's top
	// bit is set.
	return static_cast<int>(sum % static_cast<uint32_t>(buckets));
}

// The free-bucket probe as the table defines it, read off the table's buckets.
int RefSlot(SzHash *t, const std::string &key)
{
	const int home = RefIndex(key, t->buckets);
	auto holds = [&](int i) { return IsLive(Bucket(t, i)) && key == At(t, Bucket(t, i).key); };
	// An empty home bucket, or one already holding the key, is the answer without probing.
	if (IsEmpty(Bucket(t, home)) || holds(home))
		return home;
	// First non-live bucket passed during the probe; a removed bucket can be reused, but the probe
	// goes on since the key may sit further along. A removed home bucket is never remembered, as
	// the lap starts after it and stops before it.
	int remembered = -1;
	for (int i = (home + 1) % t->buckets; i != home; i = (i + 1) % t->buckets) {
		if (holds(i))
			return i;
		if (IsLive(Bucket(t, i)))
			continue;
		if (remembered < 0)
			remembered = i;
		// An empty bucket ends the chain, so the first reusable bucket wins; remembered was set
		// just above, so it is never -1 here.
		if (IsEmpty(Bucket(t, i)))
			return remembered;
	}
	// After a full lap: the first reusable bucket, or -1 when every other bucket is live with
	// another key, which ModelSet treats as a set that must fail.
	return remembered;
}

// The growth rule for need more bytes: false when the new shape cannot be made.
bool ModelGrow(Model &m, int64_t need)
{
	const int64_t count = static_cast<int64_t>(m.pairs.size());
	const float ratio = static_cast<float>(m.buckets - count) / static_cast<float>(m.buckets);
	// Fewer than a quarter of buckets free means four times the buckets minus five: 10 buckets
	// holding 8 pairs give ratio 0.2, so 35 buckets.
	const int64_t buckets = ratio < 0.25f ? m.buckets * 4 - 5 : m.buckets;
	int64_t pool = m.pool;
	// The test is strictly greater, so a pool with exactly need bytes free still gets a larger
	// pool.
	if (m.Free() > need) {
		if (buckets == m.buckets)
			return true;
	} else {
		int64_t average = need;
		if (count > 0)
			average = static_cast<int64_t>(static_cast<float>(m.pool) / static_cast<float>(count));
		// Example: pool 100, 4 pairs, 10 buckets, need 30: average 25, new pool 100 + 6 * 25 + 30
		// = 280.
		pool += (m.buckets - count) * average + need;
	}
	// One bucket holding one pair gives ratio 0 and 1 * 4 - 5 = -1 buckets, so growth fails.
	if (buckets <= 0)
		return false;
	m.buckets = buckets;
	m.pool = pool;
	// The rebuilt pool holds only live strings, so bytes left by removals and replaced values are
	// gone.
	m.used = m.Live();
	return true;
}

// Layout and content against the model.
void Check(SzHash *t, const Model &m)
{
	FUZZ_CHECK(t->buckets == m.buckets);
	FUZZ_CHECK(t->poolSize == m.pool);
	FUZZ_CHECK(t->poolFree == m.Free());
	FUZZ_CHECK(t->poolFree >= 0);
	FUZZ_CHECK(t->count == static_cast<int32_t>(m.pairs.size()));
	// poolStart is the offset just past the header and bucket array; end is one past the pool's
	// last byte.
	const int64_t poolStart = BlockSize(t->buckets, 0), end = BlockSize(t->buckets, t->poolSize);
	// The pool fills upward from its start, so the write cursor must sit exactly used bytes in.
	FUZZ_CHECK(static_cast<int64_t>(t->cursor) == poolStart + m.used);
	// An offset counts only if it lies in the written part of the pool and a NUL follows before
	// the block's end, so At() on it stays inside the block.
	auto inPool = [&](uint32_t off) {
		if (off < poolStart || off >= t->cursor)
			return false;
		return strnlen(reinterpret_cast<char *>(t) + off, end - off) < static_cast<size_t>(end - off);
	};
	int live = 0;
	for (int i = 0; i < t->buckets; ++i) {
		const SzHashBucket &b = Bucket(t, i);
		if (IsEmpty(b))
			continue;
		FUZZ_CHECK(inPool(b.value));
		// Removed buckets are not empty and still carry a value offset, which must point at a
		// readable string, since removal hands that value back.
		if (!IsLive(b))
			continue;
		++live;
		FUZZ_CHECK(inPool(b.key));
		auto it = m.pairs.find(At(t, b.key));
		FUZZ_CHECK(it != m.pairs.end() && it->second == At(t, b.value));
		FUZZ_CHECK(QLIBCSzHashSlotKey(t, i) == At(t, b.key) && QLIBCSzHashSlotValue(t, i) == At(t, b.value));
	}
	FUZZ_CHECK(live == t->count);
	// The reverse direction: each model pair must be reachable through the public lookup.
	for (const auto &kv : m.pairs) {
		const char *v = QLIBCSzHashGetValue(t, kv.first.c_str());
		FUZZ_CHECK(v && kv.second == v);
	}
}

// Sets a pair as the model says the table must; the bucket the call must return, or -1.
bool ModelSet(SzHash *t, Model &m, const std::string &key, const std::string &value, bool *slotless)
{
	*slotless = RefSlot(t, key) < 0;
	// A key with no bucket to take must fail before any growth is modelled.
	if (*slotless)
		return false;
	auto it = m.pairs.find(key);
	if (it != m.pairs.end()) {
		// A replacement no longer than the old value costs no pool bytes in the model; a longer
		// one appends value plus NUL after any growth.
		if (value.size() > it->second.size()) {
			if (!ModelGrow(m, static_cast<int64_t>(value.size()) + 1))
				return false;
			m.used += static_cast<int64_t>(value.size()) + 1;
		}
		it->second = value;
		return true;
	}
	// A new pair appends key, value and both NULs.
	const int64_t need = static_cast<int64_t>(key.size() + value.size()) + 2;
	if (!ModelGrow(m, need))
		return false;
	m.used += need;
	m.pairs[key] = value;
	return true;
}

constexpr int kMaxBuckets = 500;
constexpr int kMaxPool = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	// Asked pool is a multiple of 8 from 0 to 2040; the table must raise it to at least the
	// minimum pool.
	const int asked = in.U8() * 8;
	SzHash *t = QLIBCSzHashAlloc(asked);
	FUZZ_CHECK(t);
	Model m;
	m.pool = std::max(asked, QLIBC_SZHASH_MIN_POOL);
	Check(t, m);

	for (int steps = 0; !in.Empty() && steps < 300; ++steps) {
		// Keep the block small enough for fast runs.
		if (t->buckets > kMaxBuckets || t->poolSize > kMaxPool) {
			QLIBCSzHashFree(t);
			t = QLIBCSzHashAlloc(0);
			FUZZ_CHECK(t);
			m = Model();
		}
		// Fourteen codes: set takes two, so it is drawn twice as often, and only code 13 reaches
		// the default case.
		switch (in.U8() % 14) {
		case 0:
		case 1: { // set
			const std::string key = NextText(in, true), value = NextText(in, false);
			bool slotless;
			const bool ok = ModelSet(t, m, key, value, &slotless);
			// The table is passed by address because a set that grows it may hand back a new
			// block.
			const int got = QLIBCSzHashSetValue(&t, key.c_str(), value.c_str());
			FUZZ_CHECK((got >= 0) == ok);
			if (ok)
				FUZZ_CHECK(QLIBCSzHashFind(t, key.c_str()) == got);
			break;
		}
		case 2: { // set from the table's own strings: a rebuild must not pull them away
			if (m.pairs.empty())
				break;
			auto a = m.pairs.begin();
			std::advance(a, in.U8() % m.pairs.size());
			auto b = m.pairs.begin();
			std::advance(b, in.U8() % m.pairs.size());
			// Key and value are copied into std::string before the call, so the model never reads
			// the table's pool.
			const std::string key = a->first, value = (in.U8() & 1) ? b->second : b->first;
			// pkey and pvalue point into the table's own pool: pvalue is either b's stored value
			// or b's key text.
			const char *pkey = QLIBCSzHashSlotKey(t, QLIBCSzHashFind(t, key.c_str()));
			const char *pvalue = (value == b->second) ? QLIBCSzHashGetValue(t, b->first.c_str())
								  : QLIBCSzHashSlotKey(t, QLIBCSzHashFind(t, b->first.c_str()));
			FUZZ_CHECK(pkey && pvalue);
			bool slotless;
			const bool ok = ModelSet(t, m, key, value, &slotless);
			FUZZ_CHECK((QLIBCSzHashSetValue(&t, pkey, pvalue) >= 0) == ok);
			break;
		}
		case 3: { // get
			const std::string key = NextText(in, true);
			auto it = m.pairs.find(key);
			const char *v = QLIBCSzHashGetValue(t, key.c_str());
			FUZZ_CHECK((v != nullptr) == (it != m.pairs.end()));
			if (v)
				FUZZ_CHECK(it->second == v);
			break;
		}
		case 4: { // remove: the value stays readable
			const std::string key = NextText(in, true);
			auto it = m.pairs.find(key);
			const char *v = QLIBCSzHashRemoveKey(t, key.c_str());
			FUZZ_CHECK((v != nullptr) == (it != m.pairs.end()));
			if (v) {
				FUZZ_CHECK(it->second == v);
				m.pairs.erase(it);
				// After removal Find must miss although the bucket still holds the value.
				FUZZ_CHECK(QLIBCSzHashFind(t, key.c_str()) == -1);
			}
			break;
		}
		case 5: { // keys in bucket order
			qlibc::UniqueSzList keys(QLIBCSzListAlloc(0));
			// The list is released to a raw pointer so EnumKey can reallocate it through its
			// address, then taken back so it is freed when the case ends.
			SzList *raw = keys.release();
			const bool give = in.U8() & 1;
			const int n = QLIBCSzHashEnumKey(t, give ? &raw : nullptr);
			keys.reset(raw);
			FUZZ_CHECK(n == static_cast<int>(m.pairs.size()));
			// With a null list pointer EnumKey still counts the keys, but the list stays empty.
			FUZZ_CHECK(raw->count == (give ? n : 0));
			{
				int last = -1;
				std::set<std::string> seen;
				for (int i = 0; i < raw->count; ++i) {
					const char *k = QLIBCSzListGet(raw, i);
					const int at = QLIBCSzHashFind(t, k);
					// Keys must come in strictly rising bucket order, each a model key, none
					// repeated.
					FUZZ_CHECK(at > last && m.pairs.count(k) && seen.insert(k).second);
					last = at;
				}
			}
			break;
		}
		case 6: { // find and the probe for a free bucket
			const std::string key = NextText(in, true);
			const int at = QLIBCSzHashFind(t, key.c_str());
			FUZZ_CHECK((at >= 0) == (m.pairs.count(key) > 0));
			if (at >= 0)
				FUZZ_CHECK(key == QLIBCSzHashSlotKey(t, at));
			FUZZ_CHECK(QLIBCSzHashSlotForInsert(t, key.c_str()) == RefSlot(t, key));
			break;
		}
		case 7: { // grow for need bytes
			const int need = in.U8() * 16;
			// Growth is modelled on a copy, so a refused grow leaves both m and t as they were.
			Model want = m;
			const bool ok = ModelGrow(want, need);
			SzHash *g = QLIBCSzHashGrow(t, need);
			FUZZ_CHECK((g != nullptr) == ok);
			if (g) {
				t = g;
				m = want;
			}
			break;
		}
		case 8: { // rebuild into any shape: too small a one fails whole
			const int buckets = in.U8() % 48;
			const int pool = in.U8() * 4;
			// Rebuild must succeed only with at least one bucket, a bucket per pair, and a pool
			// big enough for the packed live pairs.
			const bool ok = buckets > 0 && buckets >= static_cast<int>(m.pairs.size()) && pool >= m.Live();
			SzHash *r = QLIBCSzHashRebuild(t, buckets, pool);
			FUZZ_CHECK((r != nullptr) == ok);
			if (r) {
				t = r;
				m.buckets = buckets;
				m.pool = pool;
				m.used = m.Live();
			}
			break;
		}
		case 9: { // copy every pair into another table, which then takes over
			const int buckets = 1 + in.U8() % 64;
			const int pool = in.U8() * 8;
			SzHash *to = QLIBCSzHashAllocator(buckets, pool);
			FUZZ_CHECK(to);
			const int n = QLIBCSzHashCopyAll(t, to);
			// Buckets is at least one here, so only capacity decides.
			const bool ok = buckets >= static_cast<int>(m.pairs.size()) && pool >= m.Live();
			FUZZ_CHECK((n >= 0) == ok);
			if (n >= 0) {
				FUZZ_CHECK(n == static_cast<int>(m.pairs.size()));
				QLIBCSzHashFree(t);
				t = to;
				m.buckets = buckets;
				m.pool = pool;
				m.used = m.Live();
			} else {
				QLIBCSzHashFree(to);
			}
			// Copying a table into itself is refused.
			FUZZ_CHECK(QLIBCSzHashCopyAll(t, t) == -1);
			break;
		}
		case 10: { // replace the value of a present key through its bucket
			if (m.pairs.empty())
				break;
			auto a = m.pairs.begin();
			std::advance(a, in.U8() % m.pairs.size());
			const std::string key = a->first, value = NextText(in, false);
			int bucket = QLIBCSzHashFind(t, key.c_str());
			bool slotless;
			const bool ok = ModelSet(t, m, key, value, &slotless);
			SzHash *r = QLIBCSzHashReplaceValue(t, key.c_str(), value.c_str(), &bucket);
			// bucket is in and out: success means a returned table and a bucket still
			// non-negative.
			FUZZ_CHECK((r != nullptr && bucket >= 0) == ok);
			if (r)
				t = r;
			break;
		}
		case 11: { // the home bucket
			const std::string key = NextText(in, true);
			const int buckets = 1 + in.U8();
			FUZZ_CHECK(QLIBCSzHashIndex(key.c_str(), buckets) == RefIndex(key, buckets));
			FUZZ_CHECK(QLIBCSzHashIndex(key.c_str(), 0) == -1);
			break;
		}
		case 12: { // refused arguments leave the table alone
			FUZZ_CHECK(QLIBCSzHashSetValue(&t, nullptr, "v") == -1);
			FUZZ_CHECK(QLIBCSzHashSetValue(&t, "k", nullptr) == -1);
			FUZZ_CHECK(QLIBCSzHashGrow(t, -1) == nullptr);
			// A bucket index equal to the bucket count is one past the end.
			FUZZ_CHECK(QLIBCSzHashPutAt(t, "k", "v", t->buckets) == -1);
			break;
		}
		default: { // many keys, to grow the buckets
			const std::string stem = NextText(in, true);
			// Keys are the stem plus a number, so up to 39 keys share a prefix and pile into
			// nearby buckets; the loop also stops at the size caps.
			for (int k = in.U8() % 40; k > 0 && t->buckets <= kMaxBuckets && t->poolSize <= kMaxPool; --k) {
				const std::string key = stem + std::to_string(k);
				bool slotless;
				const bool ok = ModelSet(t, m, key, "x", &slotless);
				FUZZ_CHECK((QLIBCSzHashSetValue(&t, key.c_str(), "x") >= 0) == ok);
			}
			break;
		}
		}
		// Runs after every operation, skipped ones included.
		Check(t, m);
	}
	QLIBCSzHashFree(t);
	return 0;
}
