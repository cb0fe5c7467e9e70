// Sorted insert and find of 10,000 names: SzList and std::vector<std::string>,
// each beside its floor (the least work that yields the same sorted set or lookup).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "qlibc/szlist.h"

namespace {

constexpr int kNames = 10000;

// Share names in random order, as a caller building a sorted list would meet them.
const std::vector<std::string> &Names()
{
	// The fixed seed 42 gives every run and every benchmark the same shuffled order; i=2, for
	// example, yields "share_15838_vol2".
	static const std::vector<std::string> names = [] {
		std::vector<std::string> v;
		v.reserve(kNames);
		for (int i = 0; i < kNames; ++i)
			v.push_back("share_" + std::to_string(i * 7919 % 100003) + "_vol" + std::to_string(i % 7));
		std::shuffle(v.begin(), v.end(), std::mt19937(42));
		return v;
	}();
	return names;
}

// Byte order by strcmp, shared by both floors so they sort and search exactly as a byte-sorted
// list would.
bool Less(const char *a, const char *b) { return strcmp(a, b) < 0; }

// A byte-sorted SzList of names, built by sorted insertion; NULL when a push fails.
SzList *SortedList(const std::vector<std::string> &names)
{
	SzList *list = QLIBCSzListAlloc(0);
	if (!list)
		return nullptr;
	// Setting the sort mode before any push makes each push insert in order. Push takes the list's
	// address because it may move the list, and on a failed push the partial list is freed here.
	QLIBCSzListSort(list, QLIBC_SZLIST_SORT_BYTE);
	for (const auto &n : names) {
		if (QLIBCSzListPush(&list, n.c_str()) < 0) {
			QLIBCSzListFree(list);
			return nullptr;
		}
	}
	return list;
}

// Floor of sorted insert: copy every name once into one arena and sort the pointers.
void BM_InsertFloor(benchmark::State &state)
{
	const auto &names = Names();
	// Counted once outside the timing, each name plus its NUL, so the arena is exactly full:
	// "share_0_vol0" takes 13 bytes.
	size_t bytes = 0;
	for (const auto &n : names)
		bytes += n.size() + 1;
	for (auto _ : state) {
		std::vector<char> arena(bytes);
		std::vector<const char *> ptrs;
		ptrs.reserve(names.size());
		char *p = arena.data();
		for (const auto &n : names) {
			memcpy(p, n.c_str(), n.size() + 1);
			ptrs.push_back(p);
			p += n.size() + 1;
		}
		// Only pointers are sorted; the copied bytes never move again.
		std::sort(ptrs.begin(), ptrs.end(), Less);
		benchmark::DoNotOptimize(ptrs.data());
	}
	state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_SzListSortedInsert(benchmark::State &state)
{
	const auto &names = Names();
	for (auto _ : state) {
		// Allocating, filling and freeing a whole list happens inside each iteration. After
		// SkipWithError the loop must be left, hence the break.
		SzList *list = SortedList(names);
		if (!list) {
			state.SkipWithError("push failed");
			break;
		}
		benchmark::DoNotOptimize(list);
		QLIBCSzListFree(list);
	}
	state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_VectorSortedInsert(benchmark::State &state)
{
	const auto &names = Names();
	for (auto _ : state) {
		std::vector<std::string> v;
		for (const auto &n : names)
			v.insert(std::lower_bound(v.begin(), v.end(), n), n);
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(state.iterations() * kNames);
}

// Floor of find: bisection over a sorted array of pointers, nothing else.
void BM_FindFloor(benchmark::State &state)
{
	const auto &names = Names();
	// Sorting happens before the loop; lookups then follow the shuffled order so successive
	// searches do not hit the same path.
	std::vector<const char *> sorted;
	for (const auto &n : names)
		sorted.push_back(n.c_str());
	std::sort(sorted.begin(), sorted.end(), Less);
	for (auto _ : state) {
		for (const auto &n : names) {
			auto it = std::lower_bound(sorted.begin(), sorted.end(), n.c_str(), Less);
			benchmark::DoNotOptimize(it);
		}
	}
	state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_SzListFind(benchmark::State &state)
{
	const auto &names = Names();
	// Every name was pushed, so a negative index can only mean find and insert disagree, and the
	// benchmark is then marked as failed.
	SzList *list = SortedList(names);
	if (!list) {
		state.SkipWithError("push failed");
		return;
	}
	for (auto _ : state) {
		for (const auto &n : names) {
			int at = QLIBCSzListFind(list, n.c_str());
			if (at < 0)
				state.SkipWithError("name not found");
			benchmark::DoNotOptimize(at);
		}
	}
	QLIBCSzListFree(list);
	state.SetItemsProcessed(state.iterations() * kNames);
}

void BM_VectorFind(benchmark::State &state)
{
	const auto &names = Names();
	// A sorted copy compared as std::string, against the raw char pointers of the floor.
	std::vector<std::string> v(names.begin(), names.end());
	std::sort(v.begin(), v.end());
	for (auto _ : state) {
		for (const auto &n : names) {
			bool found = std::binary_search(v.begin(), v.end(), n);
			benchmark::DoNotOptimize(found);
		}
	}
	state.SetItemsProcessed(state.iterations() * kNames);
}

// Microseconds suit these runs, as each iteration handles all 10,000 names.
BENCHMARK(BM_InsertFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SzListSortedInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorSortedInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SzListFind)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorFind)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
	bench::Times times;
	if (!bench::RunAll(argc, argv, &times))
		return 1;
	// Each container's insert and find is set beside the floor for the same operation.
	bench::PrintRatios(times, {
		{"BM_SzListSortedInsert", "BM_InsertFloor"},
		{"BM_VectorSortedInsert", "BM_InsertFloor"},
		{"BM_SzListFind", "BM_FindFloor"},
		{"BM_VectorFind", "BM_FindFloor"},
	});
	return 0;
}
