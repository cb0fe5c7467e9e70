// Priority boost of the web API's storage workers.
#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../lib/cluster/ha_internal.h"
#include "files.h"
#include "ha_test_util.h"
#include "qlibc/error.h"
#include "quorha/ha_priority.h"

namespace {

const char kWorker[] = "quorscgi_QUOR.Storage.CGI.volume_list";

void SetCluster(bool running)
{
	harness::WriteText("/etc.defaults/quorinfo.conf", "support_ha = yes\n");
	harness::WriteText("/etc/quorinfo.conf", running ? "runha = yes\n" : "runha = no\n");
	unlink("/tmp/.ha.not.running");
}

int IoprioNow()
{
	return static_cast<int>(syscall(SYS_ioprio_get, 1, getpid()));
}

int ReadInt(const std::string &path)
{
	std::string text = harness::ReadText(path);
	return text.empty() ? INT_MIN : std::stoi(text);
}

// "nice ioprio oom_score_adj" of the calling process, ioprio in hex.
std::string Settings()
{
	char buf[96];
	snprintf(buf, sizeof(buf), "%d 0x%x %d", getpriority(PRIO_PROCESS, 0), IoprioNow(),
		 ReadInt("/proc/self/oom_score_adj"));
	return buf;
}

// fn's text, computed in a forked child that may change its own settings and name.
template <typename Fn> std::string InChildReport(Fn fn)
{
	int p[2];
	if (pipe(p) != 0)
		return "pipe failed";
	pid_t pid = fork();
	if (pid == 0) {
		close(p[0]);
		std::string r = fn();
		(void)!write(p[1], r.data(), r.size());
		_exit(0);
	}
	close(p[1]);
	std::string out;
	char buf[256];
	for (ssize_t n; (n = read(p[0], buf, sizeof(buf))) > 0;)
		out.append(buf, static_cast<size_t>(n));
	close(p[0]);
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? out : "child killed";
}

// True when this process may lower its OOM values below where they stand
// (CAP_SYS_RESOURCE); some hosts withhold it even from root.
bool OomLowerable()
{
	return InChildReport([] {
		std::FILE *fp = std::fopen("/proc/self/oom_score_adj", "w");
		if (!fp)
			return std::string("0");
		std::fprintf(fp, "-1\n");
		return std::string(std::fclose(fp) == 0 ? "1" : "0");
	}) == "1";
}

// A child starting from known settings: nice 0, I/O best-effort 4, OOM 0.
void Baseline()
{
	setpriority(PRIO_PROCESS, 0, 0);
	syscall(SYS_ioprio_set, 1, getpid(), 0x4004);
	harness::WriteText("/proc/self/oom_score_adj", "0\n");
}

TEST(HAPriority, SetAndGetOnTheCallingProcess)
{
	const int U = HA_PRIORITY_UNSET;
	struct {
		const char *name;
		int nice, ioprio, oomScoreAdj, oomAdj;
		int result;
		const char *after; // Settings() afterwards
		int error;         // recorded on failure
	} cases[] = {
		{"best-effort 3", 5, 0x4003, 100, U, 0, "5 0x4003 100", 0},
		{"level without class becomes best-effort", 3, 4, 50, U, 0, "3 0x4004 50", 0},
		{"highest level without class becomes best-effort", 0, 7, 0, U, 0, "0 0x4007 0", 0},
		// Class none, which the kernel takes only with level 0 and reads as 0.
		{"level 0 without class stays none", 0, 0, 0, U, 0, "0 0x0 0", 0},
		{"real-time 7, oom_adj left alone", -15, 0x2007, 200, 5, 0, "-15 0x2007 200", 0},
		// oom_adj 5 is oom_score_adj 294 to the kernel.
		{"oom_adj when oom_score_adj is unset", 0, 0x4004, U, 5, 0, "0 0x4004 294", 0},
		{"nothing to write", 0, 0x4004, U, U, -1, "0 0x4004 0", QLIBC_ERR_WRITE},
		// Refused when the text is flushed: oom_adj is not tried.
		{"value the kernel refuses", 0, 0x4004, 5000, 5, -1, "0 0x4004 0", QLIBC_ERR_NONE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string r = InChildReport([&] {
			Baseline();
			QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
			int result = HASetPriority(c.nice, c.ioprio, c.oomScoreAdj, c.oomAdj);
			std::string out = std::to_string(result) + " " + Settings();
			out += " err=" + std::to_string(result < 0 ? QLIBCErrorGet() : 0);
			// Read back through the library: the OOM value it could not read stays.
			int n = 1, io = 1, score = U, adj = 77;
			int got = HAGetPriority(&n, &io, &score, &adj);
			char buf[96];
			snprintf(buf, sizeof(buf), " get=%d %d 0x%x %d %d", got, n, io, score, adj);
			return out + buf;
		});
		EXPECT_EQ(r, std::to_string(c.result) + " " + c.after + " err=" + std::to_string(c.error) + " get=1 " +
				     c.after + " 77");
	}
}

TEST(HAPriority, BoostValuesApply)
{
	if (!OomLowerable())
		GTEST_SKIP() << "this host withholds CAP_SYS_RESOURCE: OOM values cannot be lowered";
	std::string r = InChildReport([] {
		Baseline();
		int result = HASetPriority(HA_PRIORITY_BOOST_NICE, HA_PRIORITY_BOOST_IOPRIO,
					   HA_PRIORITY_BOOST_OOM_SCORE_ADJ, HA_PRIORITY_BOOST_OOM_ADJ);
		std::string out = std::to_string(result) + " " + Settings();
		Baseline();
		result = HASetPriority(0, 0x4004, HA_PRIORITY_UNSET, -17);
		return out + " | " + std::to_string(result) + " " + Settings();
	});
	EXPECT_EQ(r, "0 -15 0x2000 -900 | 0 0 0x4004 -1000");
}

TEST(HAPriority, GetNeedsEveryPointer)
{
	int a = 0, b = 0, c = 0, d = 0;
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	EXPECT_EQ(HAGetPriority(nullptr, &b, &c, &d), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(HAGetPriority(&a, &b, &c, nullptr), 0);
}

TEST(HACheckIfChangePriority, ByProcessNameAndClusterState)
{
	struct {
		std::string cmdline;
		bool running;
		int result;
	} cases[] = {
		{kWorker, true, 1},
		{"quorscgi_QUOR.Storage.CGI.", true, 1},
		{"quorscgi_QUOR.Core.Storage.disks", true, 1},
		{std::string("quorscgi_QUOR.Core.Storage.x\0--flag", 35), true, 1},
		{"quorscgi_QUOR.Storage", true, 0},
		{"quorscgi_QUOR.Storage.CGI", true, 0},
		{"quorscgi_QUOR.Core.Storage", true, 0},
		{"xquorscgi_QUOR.Storage.CGI.a", true, 0},
		{std::string("prog\0quorscgi_QUOR.Storage.CGI.a", 32), true, 0},
		{kWorker, false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cmdline + (c.running ? " running" : " not running"));
		SetCluster(c.running);
		std::string r = InChildReport([&] {
			if (!hatest::SetCmdline(c.cmdline))
				return std::string("cannot set the command line");
			return std::to_string(HACheckIfChangePriority());
		});
		EXPECT_EQ(r, std::to_string(c.result));
	}
}

// Run only under strace by CommandLineReadOnlyWhileRunning.
TEST(HACheckIfChangePriority, DISABLED_Traced)
{
	EXPECT_EQ(HACheckIfChangePriority(), 0);
}

TEST(HACheckIfChangePriority, CommandLineReadOnlyWhileRunning)
{
	for (bool running : {false, true}) {
		SCOPED_TRACE(running);
		SetCluster(running);
		int status = -1;
		auto lines = hatest::TraceCase("HACheckIfChangePriority.DISABLED_Traced", "open,openat", &status);
		ASSERT_EQ(status, 0);
		// By process id: the sanitizers' runtime reads /proc/self/cmdline itself.
		const std::regex byPid("\"/proc/[0-9]+/cmdline\"");
		int reads = 0, settings = 0;
		for (const auto &l : lines) {
			if (std::regex_search(l, byPid))
				++reads;
			// The cluster test itself: proof that the traced case ran at all.
			if (l.find("\"/etc/quorinfo.conf\"") != std::string::npos)
				++settings;
		}
		EXPECT_GE(settings, 1);
		EXPECT_EQ(reads, running ? 1 : 0);
	}
}

// The settings during and after boosts, in a child named name.
std::string BoostReport(const std::string &name)
{
	return InChildReport([&] {
		if (!hatest::SetCmdline(name))
			return std::string("cannot set the command line");
		Baseline();
		std::string out = Settings();
		{
			HAPriorityBoost outer;
			out += " | " + std::to_string(outer.active()) + " " + Settings();
			{
				HAPriorityBoost inner;
				out += " | " + Settings();
			}
			out += " | " + Settings();
		}
		return out + " | " + Settings();
	});
}

TEST(HAPriorityBoost, WorkerWhileTheClusterRuns)
{
	SetCluster(true);
	// Without CAP_SYS_RESOURCE the OOM value cannot go down; the rest still must.
	std::string boosted = OomLowerable() ? "-15 0x2000 -900" : "-15 0x2000 0";
	EXPECT_EQ(BoostReport(kWorker),
		  "0 0x4004 0 | 1 " + boosted + " | " + boosted + " | " + boosted + " | 0 0x4004 0");
}

TEST(HAPriorityBoost, OthersAreLeftAlone)
{
	SetCluster(true);
	EXPECT_EQ(BoostReport("quorscgi_QUOR.Stora"), "0 0x4004 0 | 0 0 0x4004 0 | 0 0x4004 0 | 0 0x4004 0 | 0 0x4004 0");
	SetCluster(false);
	EXPECT_EQ(BoostReport(kWorker), "0 0x4004 0 | 0 0 0x4004 0 | 0 0x4004 0 | 0 0x4004 0 | 0 0x4004 0");
}

// A worker without an I/O class (its I/O priority follows its nice value) is
// given none back, not a fixed class of its own.
TEST(HAPriorityBoost, WorkerWithoutIoClassGetsNoneBack)
{
	SetCluster(true);
	std::string r = InChildReport([] {
		if (!hatest::SetCmdline(kWorker))
			return std::string("cannot set the command line");
		Baseline();
		syscall(SYS_ioprio_set, 1, getpid(), 0);
		std::string out = Settings();
		{
			HAPriorityBoost boost;
			out += " | " + std::to_string(boost.active());
		}
		return out + " | " + Settings();
	});
	EXPECT_EQ(r, "0 0x0 0 | 1 | 0 0x0 0");
}

TEST(HAPriorityBoost, KernelWithoutOomScoreAdj)
{
	SetCluster(true);
	std::string r = InChildReport([&] {
		if (!hatest::SetCmdline(kWorker))
			return std::string("cannot set the command line");
		Baseline();
		// What the kernel really holds, from the thread's own directory.
		std::string real = "/proc/self/task/" + std::to_string(gettid()) + "/oom_score_adj";
		std::string self = "/proc/" + std::to_string(getpid()) + "/oom_score_adj";
		// An unreadable, unwritable file in its place.
		harness::WriteText("/run/no-oom-score-adj", "none\n");
		if (mount("/run/no-oom-score-adj", self.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
		    mount(nullptr, self.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
			return std::string("mount: ") + strerror(errno);
		int n = 0, io = 0, score = HA_PRIORITY_UNSET, adj = HA_PRIORITY_UNSET;
		int got = HAGetPriority(&n, &io, &score, &adj);
		std::string out = std::to_string(got) + " " + std::to_string(score == HA_PRIORITY_UNSET) + " " +
				  std::to_string(adj);
		// oom_adj 5 is oom_score_adj 294 to the kernel and reads back as 4, which
		// is 235; -13 is -764.
		harness::WriteText("/proc/self/oom_adj", "5\n");
		{
			HAPriorityBoost boost;
			out += " | " + std::to_string(boost.active()) + " " + std::to_string(ReadInt(real));
			// Moved meanwhile, so that the restore shows; below its own value,
			// an oom_adj write would need privilege.
			harness::WriteText(real, "100\n");
		}
		out += " | " + std::to_string(ReadInt(real));
		umount(self.c_str());
		return out;
	});
	if (r.rfind("mount: ", 0) == 0)
		GTEST_SKIP() << "cannot cover oom_score_adj: " << r;
	// Without CAP_SYS_RESOURCE -13 is refused and the value stays where it stood.
	EXPECT_EQ(r, OomLowerable() ? "1 1 0 | 1 -764 | 235" : "1 1 0 | 1 294 | 235");
}

} // namespace
