// Whether the cluster runs here, whether this node is active, whether the
// cluster manager's daemons live.
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "ha_test_util.h"
#include "log_capture.h"
#include "quorha/ha_running.h"

namespace {

using hatest::Plant;

// Flag files the library checks before the settings. A trusted positive flag answers 1 even when a
// trusted negative flag stands beside it and the settings say no. A trusted negative flag answers
// 0 even when both settings say yes.
const char kRunning[] = "/tmp/.ha.running";
const char kNotRunning[] = "/tmp/.ha.not.running";
const char kRoleActive[] = "/tmp/ha_role_active";
const char kDefaults[] = "/etc.defaults/quorinfo.conf";
const char kSettings[] = "/etc/quorinfo.conf";

// nullptr: the key is left out.
void SetSettings(const char *supportHa, const char *runha)
{
	// A null value writes the file empty, so the key is missing. The "both absent" cases rely on
	// this: a missing key counts the same as "no", and running needs support_ha and runha both set
	// to yes, in any case of letters.
	harness::WriteText(kDefaults, supportHa ? std::string("[System]\nsupport_ha = ") + supportHa + "\n" : "");
	harness::WriteText(kSettings, runha ? std::string("[System]\nrunha = ") + runha + "\n" : "");
}

TEST(HAIsRunning, FlagsAndSettings)
{
	struct {
		const char *name;
		Plant running, notRunning;
		const char *supportHa, *runha;
		int result;
		bool negativeAfter; // a trusted "/tmp/.ha.not.running" stands afterwards
	} cases[] = {
		{"settings yes", Plant::Absent, Plant::Absent, "yes", "yes", 1, false},
		{"settings in capitals", Plant::Absent, Plant::Absent, "YES", "Yes", 1, false},
		{"runha absent", Plant::Absent, Plant::Absent, "yes", nullptr, 0, true},
		{"support_ha absent", Plant::Absent, Plant::Absent, nullptr, "yes", 0, true},
		{"runha no", Plant::Absent, Plant::Absent, "yes", "no", 0, true},
		{"positive flag", Plant::Trusted, Plant::Absent, "no", "no", 1, false},
		{"both flags", Plant::Trusted, Plant::Trusted, "no", "no", 1, true},
		{"negative flag", Plant::Absent, Plant::Trusted, "yes", "yes", 0, true},
		{"positive flag a link", Plant::Link, Plant::Absent, "no", "no", 0, true},
		{"positive flag world-writable", Plant::WorldWritable, Plant::Absent, "no", "no", 0, true},
		{"positive flag of another owner", Plant::OtherOwner, Plant::Absent, "no", "no", 0, true},
		{"positive flag a directory", Plant::Directory, Plant::Absent, "no", "no", 0, true},
		{"positive flag a fifo", Plant::Fifo, Plant::Absent, "no", "no", 0, true},
		{"positive flag with a second name", Plant::SecondName, Plant::Absent, "no", "no", 0, true},
		{"negative flag with a second name", Plant::Absent, Plant::SecondName, "yes", "yes", 1, false},
		{"negative flag of another owner", Plant::Absent, Plant::OtherOwner, "yes", "yes", 1, false},
		{"negative flag group-writable", Plant::Absent, Plant::GroupWritable, "yes", "yes", 1, false},
		{"positive flag group-writable", Plant::GroupWritable, Plant::Absent, "no", "no", 0, true},
		{"negative flag a link", Plant::Absent, Plant::Link, "yes", "yes", 1, false},
		{"negative flag a fifo", Plant::Absent, Plant::Fifo, "yes", "yes", 1, false},
		{"untrusted negative flag rebuilt", Plant::Absent, Plant::WorldWritable, "no", "no", 0, true},
		{"negative flag a link, rebuilt", Plant::Absent, Plant::Link, "no", "no", 0, true},
	};
	// With umask 0 the planted files keep exactly the modes PlantAt asks for (0666, 0664), so the
	// world- and group-writable cases really are writable. The old mask comes back after the loop.
	mode_t old = umask(0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		hatest::PlantAt(kRunning, c.running);
		hatest::PlantAt(kNotRunning, c.notRunning);
		SetSettings(c.supportHa, c.runha);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAIsRunning(), c.result);
		// A flag that stands there but is not believed shows in the log.
		auto untrusted = [](Plant p) { return p != Plant::Absent && p != Plant::Trusted; };
		bool logged = false;
		for (const auto &e : log.Entries())
			logged = logged || e.message.find("is not root's own file") != std::string::npos;
		EXPECT_EQ(logged, untrusted(c.running) || untrusted(c.notRunning));
		// negativeAfter holds whenever the answer is 0. In that case the library either keeps a
		// trusted negative flag or replaces whatever stood there with a root-owned 0644 file. With
		// answer 1 no such file may remain.
		EXPECT_EQ(hatest::IsRootFile(kNotRunning, 0644), c.negativeAfter);
		// When the answer is 1 but a negative flag was planted, that flag must be gone rather than
		// left in place. For example, "negative flag a fifo" with settings yes ends with nothing
		// at the path.
		if (!c.negativeAfter && c.notRunning != Plant::Absent) {
			EXPECT_FALSE(hatest::LExists(kNotRunning)) << "an untrusted flag stays";
		}
		// Nothing written through a link.
		if (c.notRunning == Plant::Link) {
			// The link's target must stay empty. That shows the rebuilt negative flag replaced the
			// link itself instead of writing through it.
			EXPECT_EQ(harness::ReadText(std::string(kNotRunning) + ".target"), "");
		}
		// The second call runs against whatever flags the first call left behind, so it must give
		// the same answer.
		EXPECT_EQ(HAIsRunningWrapper(), c.result);
	}
	umask(old);
}

TEST(HAIsRunning, NegativeAnswerIsRemembered)
{
	// runha is missing, so the first call answers 0 and writes a trusted negative flag.
	SetSettings("yes", nullptr);
	EXPECT_EQ(HAIsRunning(), 0);
	EXPECT_TRUE(hatest::IsRootFile(kNotRunning, 0644));
	SetSettings("yes", "yes");
	// The settings now say yes, but the remembered negative flag still wins. Only after it is
	// removed does the answer become 1. Deciding "running" from the settings creates neither flag.
	EXPECT_EQ(HAIsRunning(), 0);
	unlink(kNotRunning);
	EXPECT_EQ(HAIsRunning(), 1);
	EXPECT_FALSE(hatest::LExists(kRunning));
	EXPECT_FALSE(hatest::LExists(kNotRunning));
}

TEST(HAIsRunning, NegativeFlag0644WhateverTheUmask)
{
	// Under umask 077 a new file would be 0600. The negative flag must still come out 0644.
	mode_t old = umask(077);
	SetSettings(nullptr, nullptr);
	EXPECT_EQ(HAIsRunning(), 0);
	umask(old);
	EXPECT_TRUE(hatest::IsRootFile(kNotRunning, 0644));
}

// Run only under strace by the cases below; the answer expected is the case's name.
TEST(HAIsRunning, DISABLED_Traced1)
{
	EXPECT_EQ(HAIsRunning(), 1);
}

TEST(HAIsRunning, DISABLED_Traced0)
{
	EXPECT_EQ(HAIsRunning(), 0);
}

// stats counts stat-family calls whose path is a flag. Any open of a flag is a failure, because
// flags are judged by their status alone. Each case expects one or two such calls, and the
// settings files are read only when no flag settles the answer.
TEST(HAIsRunning, AtMostTwoFileStatusCallsWithAFlag)
{
	struct {
		const char *name;
		Plant running, notRunning;
		int result;
		bool settingsRead;
	} cases[] = {
		{"positive flag", Plant::Trusted, Plant::Trusted, 1, false},
		{"negative flag", Plant::Absent, Plant::Trusted, 0, false},
		{"no flag", Plant::Absent, Plant::Absent, 1, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		hatest::PlantAt(kRunning, c.running);
		hatest::PlantAt(kNotRunning, c.notRunning);
		SetSettings("yes", "yes");
		int status = -1;
		// The disabled case is chosen by the expected answer. For example, result 1 runs
		// "HAIsRunning.DISABLED_Traced1" in a child under strace.
		auto lines = hatest::TraceCase(std::string("HAIsRunning.DISABLED_Traced") + std::to_string(c.result),
					       "%stat,lstat,stat,newfstatat,statx,open,openat", &status);
		ASSERT_EQ(status, 0);
		int stats = 0, settings = 0;
		for (const auto &l : lines) {
			bool flag = l.find(std::string("\"") + kRunning + "\"") != std::string::npos ||
				    l.find(std::string("\"") + kNotRunning + "\"") != std::string::npos;
			if (flag && l.find("open") == std::string::npos)
				++stats;
			if (flag && l.find("open") != std::string::npos)
				ADD_FAILURE() << "a flag opened: " << l;
			if (l.find("quorinfo.conf\"") != std::string::npos)
				++settings;
		}
		EXPECT_GE(stats, 1);
		EXPECT_LE(stats, 2);
		EXPECT_EQ(settings > 0, c.settingsRead);
	}
}

// HARoleActiveState tells a refused flag (-1) from an absent one (0) while
// the cluster runs; HAIsRoleActive takes both as not active.
TEST(HAIsRoleActive, RunningAndTheRoleFile)
{
	// The cases show that state 1 means a trusted role file, -1 a refused one and 0 an absent one.
	// When the cluster is not running, state is 0 even for a refused file.
	struct {
		const char *name;
		bool running;
		Plant role;
		int result;
		int state;
	} cases[] = {
		{"active", true, Plant::Trusted, 1, 1},
		{"no role file", true, Plant::Absent, 0, 0},
		{"role file world-writable", true, Plant::WorldWritable, 0, -1},
		{"role file a link", true, Plant::Link, 0, -1},
		{"role file of another owner", true, Plant::OtherOwner, 0, -1},
		{"role file a directory", true, Plant::Directory, 0, -1},
		{"role file with a second name", true, Plant::SecondName, 0, -1},
		{"cluster not running", false, Plant::Trusted, 0, 0},
		{"cluster not running, role file refused", false, Plant::WorldWritable, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A negative flag left by an earlier case would override the settings, so each case
		// removes it first.
		unlink(kNotRunning);
		SetSettings("yes", c.running ? "yes" : "no");
		hatest::PlantAt(kRoleActive, c.role);
		EXPECT_EQ(HAIsRoleActive(), c.result);
		EXPECT_EQ(HARoleActiveState(), c.state);
	}
}

// A process that lives until killed, and the pid of one that has ended.
pid_t LiveProcess()
{
	// The child sleeps in pause() until the SIGKILL sent at the end of the test, so its pid names
	// a live process throughout.
	pid_t pid = fork();
	if (pid == 0) {
		pause();
		_exit(0);
	}
	return pid;
}

// The child is reaped before its pid is returned, so the pid file names a process that has ended.
pid_t DeadPid()
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	waitpid(pid, nullptr, 0);
	return pid;
}

TEST(HAIsDaemonAlive, PidFilesOfBothDaemons)
{
	// mkdir("/var") may fail because it already exists, which is fine. /var/run is made only when
	// nothing stands at that path.
	mkdir("/var", 0755);
	if (!hatest::LExists("/var/run")) {
		ASSERT_EQ(mkdir("/var/run", 0755), 0);
	}
	pid_t live = LiveProcess();
	ASSERT_GT(live, 0);
	const std::string alive = std::to_string(live) + "\n", dead = std::to_string(DeadPid()) + "\n";
	struct {
		const char *name;
		const std::string *corosync, *pacemaker; // nullptr: no pid file
		const char *garbage;                     // corosync.pid's text instead
		int c, p, both;
		// An ERROR line is expected only when exactly one daemon is alive. When both are alive or
		// both are gone, nothing is logged.
		const char *message; // nullptr: none
	} cases[] = {
		{"both alive", &alive, &alive, nullptr, 1, 1, 1, nullptr},
		{"pacemaker dead", &alive, &dead, nullptr, 1, 0, 0, "ERROR. corosync:1. pcmk:0."},
		{"corosync pid file missing", nullptr, &alive, nullptr, 0, 1, 0, "ERROR. corosync:0. pcmk:1."},
		{"corosync pid file no number", nullptr, &alive, "abc\n", 0, 1, 0, "ERROR. corosync:0. pcmk:1."},
		{"both gone", &dead, nullptr, nullptr, 0, 0, 0, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink("/var/run/corosync.pid");
		unlink("/var/run/pacemaker.pid");
		if (c.corosync)
			harness::WriteText("/var/run/corosync.pid", *c.corosync);
		// In the garbage case corosync is null, so corosync.pid holds only text with no number,
		// and that reads as not alive.
		if (c.garbage)
			harness::WriteText("/var/run/corosync.pid", c.garbage);
		if (c.pacemaker)
			harness::WriteText("/var/run/pacemaker.pid", *c.pacemaker);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAIsCorosyncAlive(), c.c);
		EXPECT_EQ(HAIsPacemakerAlive(), c.p);
		EXPECT_EQ(HAIsDaemonAlive(), c.both);
		// All three calls share one capture. Exactly one line overall means only HAIsDaemonAlive
		// logs, and it logs once.
		auto lines = hatest::HALines(log);
		if (c.message) {
			EXPECT_TRUE(hatest::HasHALine(log, "ERROR", c.message));
			EXPECT_EQ(lines.size(), 1u);
		} else {
			EXPECT_TRUE(lines.empty());
		}
	}
	// The paused child is killed and reaped so that it does not outlive the test.
	kill(live, SIGKILL);
	waitpid(live, nullptr, 0);
}

TEST(HAStubGetZero, Zero)
{
	EXPECT_EQ(HAStubGetZero(), 0);
}

} // namespace
