// Reading one key of a settings file, against the floor of reading the whole
// file into memory once. Touches only a directory of its own under /tmp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "bench_ratio.h"
#include "qlibc/keyvalue.h"

namespace {

std::string gDir;
std::string gConf;

// 400 lines of the usual shape; "target" first appears near the end, and once
// more for last-match mode to have something to find after it.
void WriteSettings()
{
	std::string text;
	for (int i = 0; i < 400; ++i) {
		if (i == 380)
			text += "target = \"near the end\"\n";
		else if (i == 395)
			text += "target=last\n";
		else if (i % 25 == 0)
			text += "# section comment " + std::to_string(i) + "\n";
		else
			text += "setting_" + std::to_string(i) + "=\"value number " + std::to_string(i) + "\"\n";
	}
	FILE *fp = fopen(gConf.c_str(), "w");
	if (!fp || fwrite(text.data(), 1, text.size(), fp) != text.size() || fclose(fp) != 0) {
		perror("write settings");
		exit(1);
	}
}

void BM_ReadWholeFile(benchmark::State &state)
{
	char buf[65536];
	for (auto _ : state) {
		int fd = open(gConf.c_str(), O_RDONLY | O_CLOEXEC);
		ssize_t total = 0, n;
		while ((n = read(fd, buf, sizeof(buf))) > 0)
			total += n;
		close(fd);
		benchmark::DoNotOptimize(total);
	}
}
BENCHMARK(BM_ReadWholeFile);

void BM_GetKeyValueFirstMatch(benchmark::State &state)
{
	char buf[64];
	for (auto _ : state) {
		int ret = QLIBCFileGetKeyValue(gConf.c_str(), "target", buf, sizeof(buf), 0);
		if (ret != 13)
			state.SkipWithError("unexpected result");
		benchmark::DoNotOptimize(buf);
	}
}
BENCHMARK(BM_GetKeyValueFirstMatch);

void BM_GetKeyValueLastMatch(benchmark::State &state)
{
	char buf[64];
	for (auto _ : state) {
		int ret = QLIBCFileGetKeyValue(gConf.c_str(), "target", buf, sizeof(buf), QLIBC_KV_LAST_MATCH);
		if (ret != 5)
			state.SkipWithError("unexpected result");
		benchmark::DoNotOptimize(buf);
	}
}
BENCHMARK(BM_GetKeyValueLastMatch);

} // namespace

int main(int argc, char **argv)
{
	char tmpl[] = "/tmp/kvbench.XXXXXX";
	if (!mkdtemp(tmpl)) {
		perror("mkdtemp");
		return 1;
	}
	gDir = tmpl;
	gConf = gDir + "/settings.conf";
	WriteSettings();

	bench::Times times;
	const bool ran = bench::RunAll(argc, argv, &times);
	bench::PrintRatios(times, {
		{"BM_GetKeyValueFirstMatch", "BM_ReadWholeFile"},
		{"BM_GetKeyValueLastMatch", "BM_ReadWholeFile"},
	});
	std::error_code ec;
	std::filesystem::remove_all(gDir, ec);
	return ran ? 0 : 1;
}
