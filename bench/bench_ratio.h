// Runs the registered benchmarks with the usual console output and keeps each one's
// real time per iteration, so a program can print its time against a floor's.
#ifndef BENCH_RATIO_H
#define BENCH_RATIO_H

#include <benchmark/benchmark.h>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Real time per iteration of every benchmark that ran without error, by name; with
// repetitions the mean, reported after the single runs, wins.
using Times = std::map<std::string, double>;

class TimesReporter : public benchmark::ConsoleReporter {
public:
	explicit TimesReporter(Times *times) : times_(times) {}
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs)
			if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean"))
				(*times_)[r.run_name.str()] = r.GetAdjustedRealTime();
	}

private:
	Times *times_;
};

// Runs what the command line selects; false when it holds arguments nobody knows.
inline bool RunAll(int argc, char **argv, Times *times)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return false;
	TimesReporter reporter(times);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return true;
}

// name's time over floor's, or -1 when either did not run.
inline double Ratio(const Times &times, const char *name, const char *floor)
{
	auto t = times.find(name), f = times.find(floor);
	if (t == times.end() || f == times.end() || f->second <= 0)
		return -1;
	return t->second / f->second;
}

struct RatioRow {
	const char *name;
	const char *floor;
};

// One line "name / floor = ratio" for each pair that ran.
inline void PrintRatios(const Times &times, std::initializer_list<RatioRow> rows)
{
	for (const RatioRow &row : rows) {
		const double ratio = Ratio(times, row.name, row.floor);
		if (ratio >= 0)
			printf("%s / %s = %.2f\n", row.name, row.floor, ratio);
	}
}

} // namespace bench

#endif
