// Reading one key of a settings file, against the floor of reading the whole
// file into memory once. Touches only a directory of its own under /tmp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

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

// Keeps the console output and remembers each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		// With repetitions the mean, reported after the single runs, wins.
		for (const auto &run : runs) {
			if (run.error_occurred)
				continue;
			if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
				times_[run.run_name.str()] = run.GetAdjustedRealTime();
		}
	}
	double Time(const std::string &name) const
	{
		auto it = times_.find(name);
		return it == times_.end() ? 0 : it->second;
	}

private:
	std::map<std::string, double> times_;
};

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

	benchmark::Initialize(&argc, argv);
	RatioReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();

	double floor = reporter.Time("BM_ReadWholeFile");
	if (floor > 0) {
		for (const char *name : {"BM_GetKeyValueFirstMatch", "BM_GetKeyValueLastMatch"}) {
			double t = reporter.Time(name);
			if (t > 0)
				printf("%s / BM_ReadWholeFile = %.2f\n", name, t / floor);
		}
	}
	std::error_code ec;
	std::filesystem::remove_all(gDir, ec);
	return 0;
}
