// Writing a 64 MiB image into its flash partition (resize, unlock, erase,
// write, verify, directory rewrite) on the flash stand-in, beside the floor of
// a plain sequential copy of the same bytes to a file.
// It uses the fixed paths /dev/mtd1, /dev/mtd5, /run/fakemtd and /tmp, and the
// stand-in must be preloaded, so it runs only inside the test sandbox: see
// bench/flash_write.sh.
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "bench_ratio.h"
#include "updater.h"

namespace {

constexpr const char *kPatchDir = "/tmp/bench_patch";
constexpr const char *kImage = "/tmp/bench_patch/zImage";
constexpr const char *kCopy = "/tmp/bench_patch/copy.bin";
constexpr const char *kLayout = "/run/fakemtd/layout.json";
constexpr uint32_t kImageBytes = 64u << 20;
constexpr uint32_t kEraseSize = 0x10000;
constexpr uint32_t kFisSize = 0x10000;
constexpr int kBlock = 0x4000;

bool WriteAll(int fd, const char *p, size_t n)
{
	while (n > 0) {
		ssize_t w = write(fd, p, n);
		if (w < 0 && errno == EINTR)
			continue;
		if (w <= 0)
			return false;
		p += w;
		n -= static_cast<size_t>(w);
	}
	return true;
}

bool WriteFile(const char *path, const std::string &bytes)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
	if (fd < 0)
		return false;
	bool ok = WriteAll(fd, bytes.data(), bytes.size());
	return close(fd) == 0 && ok;
}

FisDirectoryEntry Entry(const char *name, uint32_t base, uint32_t size)
{
	FisDirectoryEntry e;
	memset(&e, 0, sizeof(e));
	snprintf(e.name, sizeof(e.name), "%s", name);
	e.flash_base = base;
	e.size = size;
	e.data_length = size;
	return e;
}

std::vector<FisDirectoryEntry> gDir;

// Two devices (the partition and the directory), the image, and the tables
// as the planning leaves them with only zImage to write.
bool Prepare()
{
	mkdir(kPatchDir, 0755);
	mkdir("/run/fakemtd", 0755);
	std::string image(kImageBytes, '\0');
	unsigned seed = 12345;
	for (auto &c : image) {
		seed = seed * 1103515245u + 12345u;
		c = static_cast<char>(seed >> 16);
	}
	if (!WriteFile(kImage, image))
		return false;
	gDir = {Entry("zImage", 0x40000, kImageBytes), Entry("FIS directory", 0x40000 + kImageBytes, kFisSize)};
	std::string fis(reinterpret_cast<const char *>(gDir.data()), gDir.size() * sizeof(FisDirectoryEntry));
	fis.resize(kFisSize, '\xFF');
	if (!WriteFile("/dev/mtd1", std::string(kImageBytes, '\xFF')) || !WriteFile("/dev/mtd5", fis))
		return false;
	char layout[512];
	snprintf(layout, sizeof(layout),
		 "[{\"device\": \"/dev/mtd1\", \"name\": \"zImage\", \"offset\": %u, \"size\": %u, \"erasesize\": %u},\n"
		 " {\"device\": \"/dev/mtd5\", \"name\": \"FIS directory\", \"offset\": %u, \"size\": %u, "
		 "\"erasesize\": %u}]\n",
		 0x40000u, kImageBytes, kEraseSize, 0x40000u + kImageBytes, kFisSize, kEraseSize);
	if (!WriteFile(kLayout, layout))
		return false;

	gSupportEmmcBoot = 0;
	UPDTSetupImageTables(0);
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatchDir);
	gEraseBlockSize = kEraseSize;
	for (int k = 0; k < gPatchInfoCount; ++k) {
		PATCHINFO &e = gPatchInfo[k];
		e.fneedupdate = 0;
		e.balance = 0;
		if (strcmp(e.part, "zImage") == 0) {
			e.start = 0x40000;
			e.size = kImageBytes;
			e.datalen = kImageBytes;
			e.fneedupdate = 1;
		}
	}
	return true;
}

void BM_DoPatch(benchmark::State &state)
{
	for (auto _ : state) {
		if (UPDTDoPatch(gDir.data(), static_cast<int>(gDir.size())) != 0)
			state.SkipWithError("UPDTDoPatch failed");
		state.PauseTiming();
		gllFlashBytesBase = 0;
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_DoPatch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Floor: the same bytes read and written once, in the same block size.
void BM_PlainCopy(benchmark::State &state)
{
	std::vector<char> buf(kBlock);
	for (auto _ : state) {
		int in = open(kImage, O_RDONLY);
		int out = open(kCopy, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		bool ok = in >= 0 && out >= 0;
		for (ssize_t n; ok && (n = read(in, buf.data(), buf.size())) != 0;)
			ok = n > 0 && WriteAll(out, buf.data(), static_cast<size_t>(n));
		if (in >= 0)
			close(in);
		if (out >= 0 && close(out) != 0)
			ok = false;
		if (!ok)
			state.SkipWithError("copy failed");
		state.PauseTiming();
		unlink(kCopy);
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
	struct statfs st;
	const char *layout = getenv("FAKEMTD_LAYOUT");
	if (!getenv("UPDATER_TEST_SANDBOX") || statfs("/", &st) != 0 || st.f_type != TMPFS_MAGIC || !layout ||
	    strcmp(layout, kLayout) != 0) {
		fprintf(stderr, "flash_write_bench writes /dev/mtd1, /dev/mtd5, /run and /tmp and needs the flash "
				"stand-in preloaded: run it through bench/flash_write.sh\n");
		return 2;
	}
	if (!Prepare()) {
		fprintf(stderr, "cannot lay out the flash under /dev and %s: %s\n", kPatchDir, strerror(errno));
		return 1;
	}
	bench::Times times;
	if (!bench::RunAll(argc, argv, &times))
		return 1;
	bench::PrintRatios(times, {{"BM_DoPatch/iterations:3/real_time", "BM_PlainCopy/iterations:3/real_time"}});
	return 0;
}
