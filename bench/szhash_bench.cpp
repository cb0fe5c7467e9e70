// SzHash set and get of 10,000 keys beside std::unordered_map, and the ratio of each to it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_ratio.h"
#include "qlibc/szhash.h"

namespace {

constexpr int kKeys = 10000;

// Each index i gives a distinct key and a value derived from i*7919, so i=3 pairs "config_key_3"
// with "value_23757"; every benchmark counts its items as iterations times kKeys.
struct Pairs {
	std::vector<std::string> keys, values;
	Pairs()
	{
		for (int i = 0; i < kKeys; ++i) {
			keys.push_back("config_key_" + std::to_string(i));
			values.push_back("value_" + std::to_string(i * 7919));
		}
	}
};

// The function-local static builds the strings once, on first use, and every benchmark shares
// them, so making the strings is never timed.
const Pairs &Data()
{
	static const Pairs pairs;
	return pairs;
}

// QLIBCSzHashSetValue is given the address of the table pointer, so it may replace the table as it
// grows; the caller frees whatever pointer comes back.
SzHash *FilledTable()
{
	const Pairs &d = Data();
	SzHash *t = QLIBCSzHashAlloc(0);
	for (int i = 0; i < kKeys; ++i)
		QLIBCSzHashSetValue(&t, d.keys[i].c_str(), d.values[i].c_str());
	return t;
}

// A fresh table starting from size 0 in each iteration means growth is timed, as it is for the map
// built from empty in BM_MapSet.
void BM_SzHashSet(benchmark::State &state)
{
	const Pairs &d = Data();
	for (auto _ : state) {
		SzHash *t = QLIBCSzHashAlloc(0);
		for (int i = 0; i < kKeys; ++i)
			benchmark::DoNotOptimize(QLIBCSzHashSetValue(&t, d.keys[i].c_str(), d.values[i].c_str()));
		QLIBCSzHashFree(t);
	}
	state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MapSet(benchmark::State &state)
{
	const Pairs &d = Data();
	for (auto _ : state) {
		std::unordered_map<std::string, std::string> m;
		for (int i = 0; i < kKeys; ++i)
			m[d.keys[i]] = d.values[i];
		benchmark::DoNotOptimize(m.size());
	}
	state.SetItemsProcessed(state.iterations() * kKeys);
}

// The table is filled before the loop, so only the 10,000 lookups per iteration are timed.
void BM_SzHashGet(benchmark::State &state)
{
	const Pairs &d = Data();
	SzHash *t = FilledTable();
	for (auto _ : state)
		for (int i = 0; i < kKeys; ++i)
			benchmark::DoNotOptimize(QLIBCSzHashGetValue(t, d.keys[i].c_str()));
	QLIBCSzHashFree(t);
	state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_MapGet(benchmark::State &state)
{
	const Pairs &d = Data();
	std::unordered_map<std::string, std::string> m;
	for (int i = 0; i < kKeys; ++i)
		m[d.keys[i]] = d.values[i];
	for (auto _ : state)
		for (int i = 0; i < kKeys; ++i)
			benchmark::DoNotOptimize(m.find(d.keys[i]));
	state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_SzHashSet);
BENCHMARK(BM_MapSet);
BENCHMARK(BM_SzHashGet);
BENCHMARK(BM_MapGet);

} // namespace

// RunAll's collected times feed PrintRatios, which pairs each SzHash case with the
// std::unordered_map case doing the same work; a failed run exits with 1.
int main(int argc, char **argv)
{
	bench::Times times;
	if (!bench::RunAll(argc, argv, &times))
		return 1;
	bench::PrintRatios(times, {
		{"BM_SzHashSet", "BM_MapSet"},
		{"BM_SzHashGet", "BM_MapGet"},
	});
	return 0;
}
