// updater -k pre / -k post run as a whole inside the sandbox.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

struct HookRun {
	std::vector<std::string> args;
	int status;
	bool preRan; // the pre-hook table was walked (it stops at its first failing hard row)
};

TEST(UpdaterHooks, OptionsPickTheTableAndTheExitStatus)
{
	const HookRun cases[] = {
		{{"-k", "post"}, 0, false},
		{{"-k", "pre"}, 255, true},
		{{"-k", "post", "-k", "pre"}, 255, true},
		{{"-k", "pre", "-k", "post"}, 255, true}, // pre wins whichever comes first
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : ""));
		harness::Sandbox box;
		box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
		// The active node of a running cluster whose status tool is missing:
		// the first cluster row fails hard.
		box.WriteFile("/tmp/.ha.running", "");
		box.WriteFile("/tmp/ha_role_active", "");
		std::vector<std::string> argv = {UPDATER_BIN};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		auto r = box.Run(argv);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(box.Log().Has("upgrade flow is interruptted by hard type pre-hook, err=255"), c.preRan);
		EXPECT_EQ(box.Log().Has("Failed to get HA status"), c.preRan);
		EXPECT_FALSE(box.Exists("/tmp/update.progress"));
	}
}

} // namespace
