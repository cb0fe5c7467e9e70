// The updater program's command line, run as a whole inside the sandbox.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "files.h"
#include "sandbox.h"

namespace {

const std::string kUsage =
	"updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
	" -g: for group update\n"
	" -v: specify an avaible volume for upgrade task.\n"
	" -x: decompress hda1.tgz to QuorUpgrade.tar, default to mv hda1.tgz to QuorUpgrade.tar.gz\n"
	" -d: specify an upd@ter path and check version of system on disk.\n"
	" -a: check the recover patch is available or not.\n"
	" -k: execute pre/post hook\n";

class UpdaterCli : public testing::Test {
protected:
	harness::RunResult Run(std::vector<std::string> args)
	{
		args.insert(args.begin(), UPDATER_BIN);
		return box.Run(args);
	}

	harness::Sandbox box;
};

TEST_F(UpdaterCli, HelpPrintsBannerAndUsageAndIgnoresLaterOptions)
{
	auto r = Run({"-h", "-f"});
	EXPECT_EQ(r.status, 0);
	// One banner line, then the usage text exactly.
	size_t nl = r.out.find('\n');
	ASSERT_NE(nl, std::string::npos);
	EXPECT_GT(nl, 0u);
	EXPECT_EQ(r.out.substr(nl + 1), kUsage);
	EXPECT_FALSE(box.Exists("/tmp/update.progress"));
}

TEST_F(UpdaterCli, StartIsLoggedToSystemLogAndUpgradeLog)
{
	box.WriteFile("/var/log/quorupdate.log", "earlier\n");
	auto r = Run({"-h"});
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(box.Log().Has("Start of the updater..."));
	std::string log = box.ReadFile("/var/log/quorupdate.log");
	auto lines = harness::SplitLines(log);
	ASSERT_EQ(lines.size(), 2u) << log;
	EXPECT_EQ(lines[0], "earlier");
	EXPECT_TRUE(harness::IsStampedLine(lines[1], "Start of the update...")) << log;
}

TEST_F(UpdaterCli, BadOptionsWriteA21AndExit255)
{
	struct {
		std::vector<std::string> args;
		const char *logged;
	} cases[] = {
		{{"-f", "a"}, "updater: invalid option [f]"},
		{{"-b", "a"}, "updater: invalid option [b]"},
		{{"-z"}, "updater: invalid option [?]"},
		{{"-v"}, "updater: invalid option [?]"},
		{{"-k", "foo"}, "updater: invalid option for -k [pre/post]"},
		{{"-k", "foo", "-h"}, "updater: invalid option for -k [pre/post]"},
		{{"-k", "prefix"}, "updater: invalid option for -k [pre/post]"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
		box.WriteFile("/tmp/update.progress", "P:100:      ");
		box.Log().Clear();
		auto r = Run(c.args);
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(box.ReadFile("/tmp/update.progress"), "A:-21:      ");
		EXPECT_TRUE(box.Log().Has(c.logged));
		EXPECT_EQ(r.out, "");
	}
}

TEST_F(UpdaterCli, DiskCheckOnInstalledSystemIsRefused)
{
	auto r = Run({"-d", "/x"});
	EXPECT_EQ(r.status, 255);
	EXPECT_FALSE(box.Exists("/tmp/update.progress"));
	EXPECT_TRUE(box.Log().Has("Bad parameters: is network install: 0"));
}

TEST_F(UpdaterCli, ActionChoice)
{
	// The program runs from the build tree, which holds no patch: a full run
	// ends at its first check, with that check's error number and record.
	struct {
		bool initrd;
		std::vector<std::string> args;
		int status;
		const char *progress; // the full run's last record, nullptr: no record
	} cases[] = {
		{true, {}, 7, "A:-7:"},
		{true, {"-x"}, 7, "A:-7:"},
		// Settings of the full run are accepted, not refused as unknown options.
		{true, {"-s"}, 7, "A:-7:"},
		// The small update compares only the unique, of a system that has none here.
		{true, {"-i", "-r", "/volume2"}, 12, "A:-12:"},
		// Group mode skips the analyse step and fails on the flash it cannot read.
		{true, {"-g", "-v", "/volume2", "-l", "deu"}, 18, "P:-18:"},
		{true, {"-l", ""}, 7, "A:-7:"},
		// No message table beside the program here: the check cannot say why.
		{true, {"-p"}, 62, nullptr},
		{true, {"-k", "pre", "-p"}, 62, nullptr},
		{false, {"-k", "pre"}, 7, "A:-7:"}, // -k and -p do nothing in a network install
		{false, {"-p"}, 7, "A:-7:"},
	};
	for (const auto &c : cases) {
		std::string line;
		for (const auto &a : c.args)
			line += a + " ";
		SCOPED_TRACE((c.initrd ? "installed: " : "network install: ") + line);
		box.SetInitrd(c.initrd);
		box.WriteFile("/tmp/update.progress", "");
		auto r = Run(c.args);
		EXPECT_EQ(r.status, c.status);
		EXPECT_EQ(r.err.find("is not available"), std::string::npos) << r.err;
		std::string progress = box.ReadFile("/tmp/update.progress");
		if (c.progress)
			EXPECT_EQ(progress.rfind(c.progress, 0), 0u) << progress;
		else
			EXPECT_EQ(progress, "");
	}
}

TEST_F(UpdaterCli, NetworkInstallRunsDisableNcqScript)
{
	box.SetInitrd(false);
	box.AddTool("/usr/quor/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\necho ran >> /tmp/ncq\nexit 0\n");
	Run({});
	EXPECT_EQ(box.ReadFile("/tmp/ncq"), "ran\n");
	EXPECT_TRUE(box.Log().Has("Disable NCQ done"));
}

// The script runs once before any network-install action, and never when the
// options end the program first.
TEST_F(UpdaterCli, DisableNcqScriptRunsOnlyWhenAnActionIsChosen)
{
	struct {
		std::vector<std::string> args;
		const char *ran;
	} cases[] = {
		{{"-d", "/x"}, "ran\n"},
		{{"-a", "/"}, "ran\n"},
		{{"-k", "pre"}, "ran\n"},
		{{"-h"}, ""},
		{{"-z"}, ""},
		{{"-k", "foo"}, ""},
	};
	box.SetInitrd(false);
	box.AddTool("/usr/quor/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\necho ran >> /tmp/ncq\nexit 0\n");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		box.WriteFile("/tmp/ncq", "");
		Run(c.args);
		EXPECT_EQ(box.ReadFile("/tmp/ncq"), c.ran);
	}
}

TEST_F(UpdaterCli, FailingDisableNcqScriptIsIgnored)
{
	box.SetInitrd(false);
	box.AddTool("/usr/quor/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\nexit 3\n");
	auto r = Run({});
	// The full run goes on and stops at the missing patch VERSION.
	EXPECT_EQ(r.status, 7);
	EXPECT_FALSE(box.Log().Has("Disable NCQ done"));
}

TEST_F(UpdaterCli, InstalledSystemDoesNotRunDisableNcqScript)
{
	box.AddTool("/usr/quor/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\necho ran >> /tmp/ncq\n");
	Run({});
	EXPECT_FALSE(box.Exists("/tmp/ncq"));
}

// A launcher that ignores SIGCHLD hands that across exec. The program's own
// runs of other programs must still see their exit statuses.
TEST_F(UpdaterCli, LauncherIgnoringChildExitsChangesNothing)
{
	struct {
		const char *name;
		bool initrd;
		std::vector<std::string> args;
		int status;
		const char *logged; // nullptr: nothing to look for
	} cases[] = {
		// The pre-hook table ends with 0 here.
		{"pre hooks", true, {"-k", "pre"}, 0, nullptr},
		// The script runs through the shell; the full run then stops at the missing VERSION.
		{"network install", false, {}, 7, "Disable NCQ done"},
	};
	box.AddTool("/usr/quor/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\nexit 0\n");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		box.SetInitrd(c.initrd);
		EXPECT_EQ(Run(c.args).status, c.status);
		box.Log().Clear();
		std::vector<std::string> launched = {"/usr/bin/env", "--ignore-signal=CHLD", UPDATER_BIN};
		launched.insert(launched.end(), c.args.begin(), c.args.end());
		auto r = box.Run(launched);
		EXPECT_EQ(r.status, c.status) << r.err;
		if (c.logged) {
			EXPECT_TRUE(box.Log().Has(c.logged));
		}
	}
}

TEST_F(UpdaterCli, BootDeviceSettingIsReadAtStart)
{
	auto r = Run({"-h"});
	EXPECT_TRUE(box.Log().Has("failed to open /proc/sys/kernel/quor_dyn_module"));
	box.Log().Clear();
	box.SetKernel("quor_dyn_module", "1\n");
	Run({"-h"});
	EXPECT_FALSE(box.Log().HasPrefix("failed to open"));
}

} // namespace

namespace {

// With the progress file locked by another process, the record is tried 21 times
// (the first attempt and 20 retries), dropped, and the run ends as it would anyway.
TEST_F(UpdaterCli, LockedProgressFileIsTried21TimesThenDropped)
{
	box.WriteFile("/tmp/update.progress", "P:40:      ");
	auto r = box.Run({"/bin/sh", "-c",
			  // The other process holds the lock until the run is over.
			  "mkfifo /tmp/release\n"
			  "flock /tmp/update.progress sh -c 'touch /tmp/held; read x < /tmp/release' & holder=$!\n"
			  "while [ ! -e /tmp/held ]; do sleep 0.01; done\n"
			  // LeakSanitizer cannot run under ptrace.
			  "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
			  "strace -f -qq -e trace=flock -o /tmp/trace " UPDATER_BIN " -z\n"
			  "status=$?\n"
			  "echo > /tmp/release\n"
			  "wait $holder\n"
			  "exit $status\n"});
	EXPECT_EQ(r.status, 255) << r.err;
	EXPECT_EQ(box.ReadFile("/tmp/update.progress"), "P:40:      ");
	int attempts = 0;
	for (const auto &line : harness::SplitLines(box.ReadFile("/tmp/trace")))
		if (line.find("flock(") != std::string::npos && line.find("LOCK_EX|LOCK_NB") != std::string::npos)
			++attempts;
	EXPECT_EQ(attempts, 21);
	EXPECT_TRUE(box.Log().Has("updater: invalid option [?]"));
}

} // namespace
