// Verifying a 200-file directory against its manifest, beside the floor of the
// same work done by a shell loop that runs the cksum tool once per file.
// It uses the fixed paths /usr/bin/cksum and /tmp/cksum.tmp, so it runs only
// inside the test sandbox: see bench/cksum_check_dir.sh.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <linux/magic.h>

#include "bench_ratio.h"
#include "qlibc/cksum.h"
#include "qlibc/pipe.h"

namespace {

constexpr int kFiles = 200;
constexpr const char *kDir = "/tmp/cksum_bench";

// The tool's line for path without its newline, as the driver writes manifests.
std::string ToolLine(const std::string &path)
{
	FILE *fp = QLIBCPopen("/usr/bin/cksum", "r", "-o", "3", path.c_str(), nullptr);
	char buf[512] = "";
	if (fp) {
		if (!fgets(buf, sizeof(buf), fp))
			buf[0] = '\0';
		QLIBCPclose(fp);
	}
	buf[strcspn(buf, "\n")] = '\0';
	return buf;
}

bool MakeTree()
{
	mkdir(kDir, 0755);
	std::string manifest;
	for (int i = 0; i < kFiles; ++i) {
		std::string name = "f" + std::to_string(i);
		std::string path = std::string(kDir) + "/" + name;
		FILE *fp = fopen(path.c_str(), "w");
		if (!fp)
			return false;
		// 1 KiB to 64 KiB, like a directory of boot images and small files.
		size_t size = 1024 + static_cast<size_t>(i * 7919 % 64) * 1024;
		for (size_t b = 0; b < size; ++b)
			fputc(static_cast<int>((b * 31 + static_cast<size_t>(i)) & 0xFF), fp);
		fclose(fp);
		// The manifest names files relative to the directory.
		std::string line = ToolLine(path);
		size_t sp = line.find(' ', line.find(' ') + 1);
		int offset = -1, sample = 0, fsize = 0;
		if (sp == std::string::npos || QLIBCCksumFileSample(path.c_str(), &offset, &sample, &fsize) != 0)
			return false;
		manifest += line.substr(0, sp) + " " + name + " " + std::to_string(fsize + offset) + " " +
			    std::to_string(sample) + "\n";
	}
	FILE *fp = fopen((std::string(kDir) + "/checksum.quor").c_str(), "w");
	if (!fp)
		return false;
	fputs(manifest.c_str(), fp);
	fclose(fp);
	return QLIBCCksumCheckDir(kDir) == 0;
}

void BM_CheckDir(benchmark::State &state)
{
	for (auto _ : state) {
		int rc = QLIBCCksumCheckDir(kDir);
		if (rc != 0)
			state.SkipWithError("verification failed");
		benchmark::DoNotOptimize(rc);
	}
	state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CheckDir)->Unit(benchmark::kMillisecond);

// Floor: the tool alone, once per file, from a shell loop.
void BM_ShellLoopFloor(benchmark::State &state)
{
	const std::string cmd = std::string("for f in ") + kDir +
				"/f*; do /usr/bin/cksum -o 3 \"$f\" || exit 1; done > /dev/null";
	for (auto _ : state) {
		if (system(cmd.c_str()) != 0)
			state.SkipWithError("shell loop failed");
	}
	state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ShellLoopFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	struct statfs st;
	if (!getenv("UPDATER_TEST_SANDBOX") || statfs("/", &st) != 0 || st.f_type != TMPFS_MAGIC) {
		fprintf(stderr, "cksum_check_dir_bench writes /tmp/cksum.tmp and needs the stand-in "
				"/usr/bin/cksum: run it through bench/cksum_check_dir.sh\n");
		return 2;
	}
	if (!MakeTree()) {
		fprintf(stderr, "cannot build the test tree under %s\n", kDir);
		return 1;
	}
	bench::Times times;
	if (!bench::RunAll(argc, argv, &times))
		return 1;
	bench::PrintRatios(times, {{"BM_CheckDir", "BM_ShellLoopFloor"}});
	return 0;
}
