// Unpacking a 100 MiB system archive onto the upgrade volume with its manifest
// line, beside the floor of the decompressor alone writing the same file.
// It uses the fixed paths /volume1, /tmp/update.progress and /usr/bin/cksum, so it
// runs only inside the test sandbox: see bench/extract_patch.sh.
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "bench_ratio.h"
#include "bench_text.h"
#include "updater.h"

namespace {

constexpr const char *kPatchDir = "/tmp/bench_patch";
constexpr const char *kVolume = "/volume1";
// 100 MiB, that is 104,857,600 bytes of word text before compression; the byte counts reported by
// both benchmarks use this size.
constexpr size_t kPlainBytes = 100u << 20;

bool WritePlain(const char *path)
{
	FILE *fp = fopen(path, "w");
	if (!fp)
		return false;
	bool ok = WriteWordText(fp, kPlainBytes);
	// The file is closed even after a short write, and either failure makes the result false.
	return fclose(fp) == 0 && ok;
}

bool MakePatch()
{
	mkdir(kPatchDir, 0755);
	// An existing volume directory is accepted; any other mkdir failure stops the build.
	if (mkdir(kVolume, 0755) != 0 && errno != EEXIST)
		return false;
	const std::string plain = std::string(kPatchDir) + "/plain";
	if (!WritePlain(plain.c_str()))
		return false;
	const std::string cmd = "xz -1 -c " + plain + " > " + kPatchDir + "/hda1.tgz";
	bool ok = system(cmd.c_str()) == 0;
	// The plain text is removed whether or not xz succeeded, so only the compressed hda1.tgz is
	// left in the patch directory.
	unlink(plain.c_str());
	return ok;
}

void RemoveOutputs()
{
	// Each iteration starts from an empty volume, so no run finds the previous run's output
	// already in place.
	unlink("/volume1/QuorUpgrade.tar");
	unlink("/volume1/checksum.quor");
	unlink("/volume1/floor.tar");
}

void BM_ExtractPatch(benchmark::State &state)
{
	PatchIdentity patch{};
	// The plain size counted in 1024-byte units: 104,857,600 / 1024 = 102,400.
	patch.extractsize = kPlainBytes / 1024;
	for (auto _ : state) {
		if (UPDTExtractPatch(&patch, 1) != 0)
			state.SkipWithError("extraction failed");
		// Deleting the outputs is kept out of the measured time.
		state.PauseTiming();
		RemoveOutputs();
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlainBytes));
}
// Iterations(3) and UseRealTime give the run name "BM_ExtractPatch/iterations:3/real_time", which
// the ratio lookup in main must match exactly.
BENCHMARK(BM_ExtractPatch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Floor: the decompressor alone, into the same volume.
void BM_XzFloor(benchmark::State &state)
{
	const std::string cmd = std::string("xz -dc ") + kPatchDir + "/hda1.tgz > /volume1/floor.tar";
	for (auto _ : state) {
		if (system(cmd.c_str()) != 0)
			state.SkipWithError("xz failed");
		state.PauseTiming();
		RemoveOutputs();
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPlainBytes));
}
BENCHMARK(BM_XzFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	struct statfs st;
	if (!getenv("UPDATER_TEST_SANDBOX") || statfs("/", &st) != 0 || st.f_type != TMPFS_MAGIC) {
		fprintf(stderr, "extract_patch_bench writes /volume1 and /tmp/update.progress and needs the "
				"stand-in /usr/bin/cksum: run it through bench/extract_patch.sh\n");
		// Exit code 2 marks a refused environment, apart from the code 1 used for build or
		// argument failures.
		return 2;
	}
	// Both globals are set before the archive is built and before any benchmark runs.
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchDir);
	snprintf(gszUpgradeVolume, sizeof(gszUpgradeVolume), "%s", kVolume);
	if (!MakePatch()) {
		fprintf(stderr, "cannot build the archive under %s\n", kPatchDir);
		return 1;
	}
	bench::Times times;
	if (!bench::RunAll(argc, argv, &times))
		return 1;
	bench::PrintRatios(times, {{"BM_ExtractPatch/iterations:3/real_time", "BM_XzFloor/iterations:3/real_time"}});
	return 0;
}
