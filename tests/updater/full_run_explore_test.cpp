// The kill-point explorer's cases, one --explore=... at a time: driven by
// tests/explore-kills.sh.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>

#include "full_run_fixture.h"
#include "full_run_sweep_model.h"
#include "log_capture.h"
#include "sandbox.h"

namespace fullrun {

// ---------------------------------------------------------------------------
// Every kill point of the sweep's first run: the program is killed at the
// entry of its k-th changing system call, then one follow-up runs, and the
// sweep's checks hold after each run that ends. Driven by
// tests/explore-kills.sh, one sandbox per case:
//   --explore=count       a whole first run: "EXPLORE-CALLS <n>"
//   --explore=ccount      the same, its helpers' calls: "EXPLORE-CHILD-CALLS <n>"
//   --explore=<k>:<next>  killed at call k, then follow-up <next>
// Without the option the case does nothing.

namespace {
namespace explore {

using namespace sweep;
using sweep::Installs;

// --explore=... as given on the command line, empty without it.
std::string Option()
{
	const std::string cmdline = ReadText("/proc/self/cmdline");
	const std::string key = "--explore=";
	for (size_t pos = 0; pos < cmdline.size(); pos = cmdline.find('\0', pos) + 1) {
		if (cmdline.compare(pos, key.size(), key) == 0)
			return cmdline.substr(pos + key.size(), cmdline.find('\0', pos) - pos - key.size());
		if (cmdline.find('\0', pos) == std::string::npos)
			break;
	}
	return "";
}

// The first run's command: "x" (the default), "r" or "g".
Command CommandOf(const std::string &name)
{
	return name == "r" ? Command::Small : name == "g" ? Command::Group : Command::Install;
}

// One case of the exploration on the system named, as the option says; a
// network install's first run is its installer's (network).
void Explore(const std::string &option, bool bootDevice, bool network)
{
	// "count" the program's calls, "ccount" its helpers': each in a sandbox
	// of its own, on the unit as a case finds it (a second run on what the
	// first left would make calls no case makes).
	if (option.rfind("count", 0) == 0 || option.rfind("ccount", 0) == 0) {
		const bool helpers = option.rfind("ccount", 0) == 0;
		const std::string rest = option.substr(helpers ? 1 : 0);
		const Command command = CommandOf(rest.substr(std::min(rest.size(), sizeof("count"))));
		SetUpSystem(bootDevice, network);
		const PatchImages first = WritePatch(kFirst);
		if (command == Command::Small)
			InstallBootImagesOf(first);
		const System old = Current("old");
		long calls = 0;
		std::map<uint64_t, long> byCall;
		harness::LogCapture log("/dev/log");
		const int status = helpers ? RunKilledAtChildChange(0, ArgsOf(command), calls, nullptr, &byCall)
					   : RunKilledAtChange(0, ArgsOf(command), calls, nullptr, &byCall);
		EXPECT_EQ(status, 0);
		const System expected = Installs(first, old, command == Command::Small);
		EXPECT_TRUE(SameSystem(Current(""), expected)) << Differences(expected, Current(""));
		if (testing::Test::HasFailure())
			for (const harness::LogEntry &e : log.Entries())
				printf("the run logged: %s\n", e.message.c_str());
		std::string each;
		for (const auto &[nr, n] : byCall)
			each += std::string(each.empty() ? "" : ", ") + kCallNames.at(nr) + " " + std::to_string(n);
		printf("%s %ld %s\n", helpers ? "EXPLORE-CHILD-CALLS" : "EXPLORE-CALLS", calls, each.c_str());
		return;
	}
	// "lcount": a newer patch's run after a finished one, in the same
	// directory: its calls.
	if (option == "lcount") {
		SetUpSystem(bootDevice, network);
		const PatchImages first = WritePatch(kFirst);
		EXPECT_EQ(RunUpdater("/", kProgram, {"-x"}), 0);
		Restart();
		WritePatch(kNewer);
		long calls = 0;
		std::map<uint64_t, long> byCall;
		EXPECT_EQ(RunKilledAtChange(0, {"-x"}, calls, nullptr, &byCall), 0);
		std::string each;
		for (const auto &[nr, n] : byCall)
			each += std::string(each.empty() ? "" : ", ") + kCallNames.at(nr) + " " + std::to_string(n);
		printf("EXPLORE-CALLS %ld %s\n", calls, each.c_str());
		return;
	}
	// k:follow-up[:command]; k 0: the first run not killed; ck: at its
	// helpers' k-th call; Lk: the first run finished, the follow-up's
	// newer run killed at its own k-th call.
	const size_t colon = option.find(':');
	ASSERT_NE(colon, std::string::npos) << option;
	const bool later = option[0] == 'L';
	const bool child = option[0] == 'c';
	const long k = atol(option.c_str() + (child || later ? 1 : 0));
	ASSERT_GE(k, 0) << option;
	const size_t second = option.find(':', colon + 1);
	const std::string name = option.substr(colon + 1, second == std::string::npos ? second : second - colon - 1);
	const Command command = CommandOf(second == std::string::npos ? "" : option.substr(second + 1));
	auto next = std::find_if(std::begin(kNexts), std::end(kNexts), [&](const auto &n) { return name == n.first; });
	ASSERT_NE(next, std::end(kNexts)) << option;

	// The sweep's case, its first run killed at call k.
	CaseEnd end;
	std::string outcome;
	SweepCase c{nullptr, k == 0 || later ? Stop::Finished : child ? Stop::AtChildChange : Stop::AtChange,
		    next->second, network, later ? 0 : k, bootDevice};
	c.command = command;
	if (later)
		c.laterKill = k;
	const bool killsLater = next->second == Next::NewerHereKilled || next->second == Next::NewerOtherKilled;
	ASSERT_EQ(later, killsLater) << option << ": a newer run's kill point goes with its follow-ups alone";
	RunCase(c, end, outcome);
	printf("%s %s\n",
	       end == CaseEnd::Past ? "EXPLORE-PAST" : end == CaseEnd::NotApplicable ? "EXPLORE-NA" : "EXPLORE-RUNS",
	       outcome.c_str());
}

TEST(ExploreSweep, EmmcKilledAtCall)
{
	const std::string option = Option();
	if (option.empty())
		GTEST_SKIP() << "run by tests/explore-kills.sh";
	HARNESS_NEED_DEVICE(kEmmcDevice);
	Explore(option, false, false);
}

// A boot-device system whose boot loader the run rewrites.
TEST(ExploreSweep, BootDeviceBootLoaderKilledAtCall)
{
	const std::string option = Option();
	if (option.empty())
		GTEST_SKIP() << "run by tests/explore-kills.sh --system bootdevice";
	HARNESS_NEED_DEVICE(kBootDevice);
	Explore(option, true, false);
}

// The same, the first run a network installer's.
TEST(ExploreSweep, NetworkInstallEmmcKilledAtCall)
{
	const std::string option = Option();
	if (option.empty())
		GTEST_SKIP() << "run by tests/explore-kills.sh --first r|g";
	HARNESS_NEED_DEVICE(kEmmcDevice);
	Explore(option, false, true);
}

TEST(ExploreSweep, NetworkInstallBootDeviceBootLoaderKilledAtCall)
{
	const std::string option = Option();
	if (option.empty())
		GTEST_SKIP() << "run by tests/explore-kills.sh --system bootdevice --first r|g";
	HARNESS_NEED_DEVICE(kBootDevice);
	Explore(option, true, true);
}

} // namespace explore
} // namespace
} // namespace fullrun
