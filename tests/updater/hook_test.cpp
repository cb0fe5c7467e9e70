// The hook runner: gating by installed build, one child per action, results.
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "log_capture.h"
#include "updater.h"

namespace {

constexpr const char *kRan = "/tmp/hook.ran";

bool Ran()
{
	struct stat st;
	return stat(kRan, &st) == 0;
}

int TouchRan()
{
	int fd = open(kRan, O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd < 0)
		return 99;
	write(fd, "x", 1);
	close(fd);
	return 0;
}

int Return3()
{
	return 3;
}

int ReturnMinus1()
{
	return -1;
}

int KillSelf()
{
	raise(SIGKILL);
	return 0;
}

int WriteToStreams()
{
	TouchRan();
	const char text[] = "from the action\n";
	write(1, text, sizeof(text) - 1);
	write(2, text, sizeof(text) - 1);
	return 0;
}

TEST(HookExecute, RunsSkipsAndLogsByInstalledBuild)
{
	struct {
		uint32_t version;
		uint32_t build;
		bool runs;
		const char *logged; // nullptr: nothing logged
	} cases[] = {
		{0, 0, true, nullptr},
		{0, 99999, true, nullptr},
		{23722, 23722, true, "execute hook action for version: 23722"},
		{23722, 23723, false, nullptr},
		{25000, 25000, true, "execute hook action for version: 25000"},
		{25000, 25001, false, nullptr},
		{25000, 0, true, "execute hook action for version: 25000"},
		// The comparison is unsigned: a version with the top bit set is above every build.
		{0x80000000u, 5, true, "execute hook action for version: -2147483648"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.version) + " on build " + std::to_string(c.build));
		harness::LogCapture log("/dev/log");
		unlink(kRan);
		HookEntry row = {c.version, TouchRan, UPDT_HOOK_HARD};
		EXPECT_EQ(UPDTHookExecute(&row, c.build), 0);
		EXPECT_EQ(Ran(), c.runs);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
			EXPECT_EQ(log.Entries().size(), 1u);
		} else {
			EXPECT_TRUE(log.Entries().empty());
		}
	}
}

TEST(HookExecute, TheGatedRowsOfThePreHookTable)
{
	// The vault conversion (row 5) runs up to build 23722, the page-table-isolation
	// sync (row 6) up to 25000; a skipped row returns 0 and logs nothing.
	struct {
		int row;
		uint32_t build;
		const char *logged; // nullptr: skipped
	} cases[] = {
		{4, 23722, "execute hook action for version: 23722"},
		{4, 23723, nullptr},
		{5, 25000, "execute hook action for version: 25000"},
		{5, 25001, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.row) + " on build " + std::to_string(c.build));
		harness::LogCapture log("/dev/log");
		int r = UPDTHookExecute(&gPreHookTable[c.row], c.build);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		} else {
			EXPECT_EQ(r, 0);
			EXPECT_TRUE(log.Entries().empty());
		}
	}
}

TEST(HookExecute, FailuresReturnTheChildsStatusAndLogTheRowsVersion)
{
	struct {
		int (*action)(void);
		int result;
	} cases[] = {
		{Return3, 3},
		{ReturnMinus1, 255},
		{KillSelf, 128 + SIGKILL}, // a crash is a failure, not a pass
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.result);
		harness::LogCapture log("/dev/log");
		HookEntry row = {7, c.action, UPDT_HOOK_HARD};
		EXPECT_EQ(UPDTHookExecute(&row, 7), c.result);
		EXPECT_TRUE(log.Has("execute hook action for version: 7"));
		EXPECT_TRUE(log.Has("failed to execute action: 7"));
	}
}

TEST(HookExecute, NoRowIsABadParameter)
{
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTHookExecute(nullptr, 0), -1);
	EXPECT_TRUE(log.Has("bad parameter"));
}

TEST(HookForkExec, ChildStreamsGoToDevNullAndParentBuffersAreWrittenOnce)
{
	// Standard output is a file here: without /dev/null the action's words would land in it.
	const char *out = "/tmp/stdout";
	int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0);
	fflush(stdout);
	int saved = dup(1);
	dup2(fd, 1);
	close(fd);
	// A stream of the parent's with text still in its buffer when the child is forked:
	// a child that flushed on its way out would write it a second time.
	FILE *log = fopen("/tmp/parent.log", "w");
	ASSERT_NE(log, nullptr);
	fputs("pending in the parent\n", log);
	int r = UPDTHookForkExec(WriteToStreams);
	fclose(log);
	dup2(saved, 1);
	close(saved);
	EXPECT_EQ(r, 0);
	EXPECT_TRUE(Ran());
	EXPECT_EQ(harness::ReadText(out), "");
	EXPECT_EQ(harness::ReadText("/tmp/parent.log"), "pending in the parent\n");
}

TEST(RunHooks, PreStopsAtTheFirstFailingHardRow)
{
	harness::WriteText("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
	// The active node of a running cluster whose status tool is missing.
	harness::WriteText("/tmp/.ha.running", "");
	harness::WriteText("/tmp/ha_role_active", "");
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTRunHooks(1), 255);
	EXPECT_TRUE(log.Has("Failed to get HA status"));
	EXPECT_TRUE(log.Has("failed to execute action: 0"));
	EXPECT_TRUE(log.Has("upgrade flow is interruptted by hard type pre-hook, err=255"));
	// The package row after it never ran: one status query only.
	int statusFailures = 0;
	for (const auto &e : log.Entries())
		statusFailures += harness::StripSourcePrefix(e.message) == "Failed to get HA status";
	EXPECT_EQ(statusFailures, 1);
	EXPECT_FALSE(log.HasPrefix("Failed to get buildnum"));
}

TEST(RunHooks, PostFailuresNeverFailTheRun)
{
	for (int pre : {0, 2, -1}) {
		SCOPED_TRACE(pre);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTRunHooks(pre), 0);
		EXPECT_FALSE(log.HasPrefix("upgrade flow is interruptted"));
	}
}

TEST(RunHooks, UnreadableInstalledBuildCountsAsZero)
{
	unlink("/etc.defaults/VERSION");
	harness::LogCapture log("/dev/log");
	UPDTRunHooks(0);
	EXPECT_TRUE(log.Has("Failed to get buildnum from /etc.defaults/VERSION"));
}

TEST(HookTables, RowsInOrderAndEndRows)
{
	struct {
		uint32_t version;
		int (*action)(void);
		int32_t type;
	} pre[] = {
		{0, UPDTPreHookNop, UPDT_HOOK_HARD},
		{0, UPDTHAPreHookBuiltin, UPDT_HOOK_HARD},
		{0, UPDTHAPreHookPackage, UPDT_HOOK_HARD},
		{0, UPDTHACopyRemoteInfo, UPDT_HOOK_HARD},
		{23722, UpdateQuorPKIVaultKey, UPDT_HOOK_SOFT},
		{25000, UPDTSyncKPTISetting, UPDT_HOOK_HARD},
		{0, nullptr, 0},
	};
	for (size_t i = 0; i < sizeof(pre) / sizeof(pre[0]); ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(gPreHookTable[i].version, pre[i].version);
		EXPECT_EQ(gPreHookTable[i].action, pre[i].action);
		EXPECT_EQ(gPreHookTable[i].type, pre[i].type);
	}
	EXPECT_EQ(gPostHookTable[0].action, UPDTPostHookNop);
	EXPECT_EQ(gPostHookTable[0].type, UPDT_HOOK_HARD);
	EXPECT_EQ(gPostHookTable[1].action, nullptr);
}

} // namespace
