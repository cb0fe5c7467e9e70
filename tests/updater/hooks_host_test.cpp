// updater -k pre / -k post run as a whole inside the sandbox.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

struct HookRun {
	std::vector<std::string> args;
	int status;
	bool preRan; // the pre-hook table was walked (it stops at its first missing cluster action)
};

TEST(UpdaterHooks, OptionsPickTheTableAndTheExitStatus)
{
	const HookRun cases[] = {
		{{"-k", "post"}, 0, false},
		{{"-k", "pre"}, 1, true},
		{{"-k", "post", "-k", "pre"}, 1, true},
		{{"-k", "pre", "-k", "post"}, 1, true}, // pre wins whichever comes first
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[3] : ""));
		harness::Sandbox box;
		box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
		std::vector<std::string> argv = {UPDATER_BIN};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		auto r = box.Run(argv);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(box.Log().Has("upgrade flow is interruptted by hard type pre-hook, err=1"), c.preRan);
		EXPECT_EQ(box.Log().Has("UPDTHAPreHookBuiltin is not available in this build"), c.preRan);
		// The walk ends at the first failing hard row.
		EXPECT_FALSE(box.Log().Has("UPDTHAPreHookPackage is not available in this build"));
		EXPECT_FALSE(box.Exists("/tmp/update.progress"));
	}
}

} // namespace
