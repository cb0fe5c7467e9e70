// The cluster pre-hooks: `updater -k pre` by cluster state against stand-ins
// of the cluster's tools, the handler cases pushed to the passive node, and
// the peer's disk information.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "peer/fake_peer.h"
#include "plant.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_cluster_internal.h"

namespace {

// The cluster's own handler as it stands before the hook inserts its cases.
constexpr const char kHandler[] = R"SH(#!/bin/sh
log() { printf '%s\n' "$*" >> /run/peer/handler.log; }
quorha_log() { log "$@"; }
HA_PREFIX=/run/peer
HA_BIN=/run/peer/quorha
REMOTE_HOST=node1
tag="$(head -c 8 "$1")"
case "$tag" in
"P_CHKREQ")
	log "old P_CHKREQ"
	;;
"START   ")
	log "old START"
	;;
"STRUCT  ")
	log "old STRUCT"
	;;
*)
	log "unknown $tag"
	;;
esac
)SH";

// The system upgrade tool: --check-pat exits with /run/fake/check-exit (with
// /run/fake/check-exit-moved for the patch moved under /run) and keeps what
// /tmp/server.pat.size said at that moment.
constexpr const char kUpgradeTool[] = R"SH(#!/bin/sh
{ printf 'quorupgrade'; for a in "$@"; do printf ' [%s]' "$a"; done; echo; } >> /run/calls.log
if [ -f /tmp/server.pat.size ] && [ ! -L /tmp/server.pat.size ]; then cat /tmp/server.pat.size >> /run/fake/size-seen; fi
if [ "$2" = /run/real.pat ] && [ -f /run/fake/check-exit-moved ]; then exit "$(cat /run/fake/check-exit-moved)"; fi
exit "$(cat /run/fake/check-exit 2>/dev/null || echo 0)"
)SH";

// The built-in cluster tool whose status answer comes only once its caller
// waits for the pipe (in a read or a poll of it), and after a SIGUSR1 to it.
const std::string kSignallingQuorha = "#!/bin/sh\n" + peer::LogLine("quorha") +
				      "case \"$1\" in\n"
				      "--status)\n"
				      "\tuntil grep -q -e pipe -e poll \"/proc/$PPID/wchan\"; do :; done\n"
				      "\tkill -USR1 \"$PPID\"\n"
				      "\tcat /run/fake/status ;;\n"
				      "--remote-name) cat /run/fake/remote-name ;;\n"
				      "--remote-drbdip) cat /run/fake/drbdip ;;\n"
				      "esac\n";

const std::string kBuiltinRsync = "rsync [--port=874] [--contimeout=30] [--timeout=60] [-ltsRcp] "
				  "[--password-file=/usr/quor/quorha/etc/confsync/rsync.pw] "
				  "[/tmp/ha/handle_ais.sh] [root@169.254.1.2::quorha_root]";
// The calls of a built-in pre-hook that pushed its handler and told the peer.
const std::vector<std::string> kBuiltinCalls = {
	"quorha [--status]", "quorha [--remote-name]", "quorha [--remote-drbdip]", kBuiltinRsync,
	"crm_node [--node=peer2] [--mesg=UPDT_PRE]",
};

const std::string kPackageRsync = "rsync [--port=874] [--contimeout=30] [--timeout=60] [-ltsRcp] "
				  "[--password-file=/var/packages/Pairguard/etc/confsync/rsync.pw] "
				  "[/tmp/ha/handle_ais.sh] [root@169.254.1.2::quorha_root]";

enum class State { Off, Passive, Active };

void SetState(State s)
{
	for (const char *f : {"/tmp/.ha.running", "/tmp/.ha.not.running", "/tmp/ha_role_active"})
		unlink(f);
	if (s != State::Off)
		harness::WriteText("/tmp/.ha.running", "");
	if (s == State::Active)
		harness::WriteText("/tmp/ha_role_active", "");
}

void SetPackage(bool installed)
{
	if (installed)
		harness::WriteText("/var/packages/Pairguard/INFO", "version=\"2.0.1-0560\"\n");
	else
		unlink("/var/packages/Pairguard/INFO");
}

// A healthy active node whose peer is peer2 at 169.254.1.2; the peer's disk
// information waits in /tmp/ha.
void Healthy()
{
	harness::WriteText("/etc.defaults/VERSION", "buildnumber=\"30000\"\n"); // the gated rows stay out
	SetState(State::Active);
	harness::WriteText("/run/fake/status", "healthy\n");
	harness::WriteText("/run/fake/remote-name", "peer2\n");
	harness::WriteText("/run/fake/drbdip", "169.254.1.2\n");
	mkdir("/tmp/ha", 0755);
	chmod("/tmp/ha", 0755);
	harness::WriteText("/tmp/ha/info_hd.remote", "disks\n");
	mkdir("/var/lib", 0755);
	mkdir("/var/lib/ha", 0755);
	mkdir(peer::kPeerTree, 0755);
}

int UpdaterPre()
{
	return peer::Run({UPDATER_BIN, "-k", "pre"});
}

// `updater -k pre` on a clock twenty times faster: its exit status, or -2
// when it had not ended within peer::kGuardSeconds.
int UpdaterPreFastClock()
{
	return peer::RunFastClock({UPDATER_BIN, "-k", "pre"}, "+0 x20");
}

bool Exists(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0;
}

// The index of the first line equal to text, or -1.
int LineOf(const std::vector<std::string> &lines, const std::string &text)
{
	auto it = std::find(lines.begin(), lines.end(), text);
	return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

int ShellSyntax(const char *script)
{
	return peer::Run({"/bin/sh", "-n", script});
}

// Runs the pushed handler on the message in /run/msg as the peer would, and
// waits until every holder of its output pipe is gone (its background job
// included); false when the pipe cannot be made.
bool RunPushedCase()
{
	int out[2];
	if (pipe(out) != 0)
		return false;
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		dup2(out[1], 2);
		close(out[0]);
		close(out[1]);
		execl("/bin/sh", "sh", "/run/peer/handle_ais.sh", "/run/msg", nullptr);
		_exit(127);
	}
	close(out[1]);
	char buf[256];
	while (read(out[0], buf, sizeof(buf)) > 0) {
	}
	close(out[0]);
	waitpid(pid, nullptr, 0);
	return true;
}

// The handler at the size the cluster ships it: comment lines pad it to 236,220 bytes.
std::string FullSizeHandler()
{
	std::string text = kHandler;
	while (text.size() < 236220)
		text += "# " + std::string(61, '-') + "\n";
	text.resize(236220 - 1); // the last comment line cut short
	return text + "\n";
}

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	peer::AddClusterTools(box);
	if (test.find("FailingChild") != std::string::npos) {
		box.AddTool("/usr/quor/quorha/sbin/handle_ais.sh", FullSizeHandler());
	} else if (test.find("StaleHandler") == std::string::npos && test.find("Anchor") == std::string::npos) {
		box.AddTool("/usr/quor/quorha/sbin/handle_ais.sh", kHandler);
		box.AddTool("/var/packages/Pairguard/target/sbin/handle_ais.sh", kHandler);
	}
	box.AddTool("/usr/quor/sbin/quorupgrade", kUpgradeTool);
	box.AddTool("/sbin/initctl", "#!/bin/sh\n" + peer::LogLine("initctl"));
	if (test.find("Interrupted") != std::string::npos)
		box.AddTool("/usr/quor/quorha/sbin/quorha", kSignallingQuorha);
}

namespace {

TEST(ClusterPreHook, NotRunningOrPassiveTouchesNothing)
{
	Healthy();
	for (State s : {State::Off, State::Passive}) {
		for (bool package : {false, true}) {
			SCOPED_TRACE(std::string(s == State::Off ? "off" : "passive") + (package ? " package" : " built-in"));
			SetState(s);
			SetPackage(package);
			unlink(peer::kCallLog);
			harness::LogCapture log("/dev/log");
			EXPECT_EQ(UpdaterPre(), 0);
			EXPECT_TRUE(peer::Calls().empty());
			EXPECT_FALSE(Exists("/tmp/ha/handle_ais.sh"));
			EXPECT_FALSE(log.HasPrefix("upgrade flow is interruptted"));
			// Nor is the peer's disk information kept when no cluster runs.
			EXPECT_EQ(Exists("/var/lib/ha/info_hd.remote"), s == State::Passive);
			unlink("/var/lib/ha/info_hd.remote");
		}
	}
}

TEST(ClusterPreHook, BuiltinPushesTheHandlerAndTellsThePeer)
{
	// The replication address arrives with or without a line end.
	for (const char *drbdip : {"169.254.1.2", "169.254.1.2\n", "169.254.1.2\r\n"}) {
		SCOPED_TRACE(testing::PrintToString(std::string(drbdip)));
		Healthy();
		harness::WriteText("/run/fake/drbdip", drbdip);
		// A handler left behind by an earlier run is replaced, not reused.
		harness::WriteText("/tmp/ha/handle_ais.sh", "stale\n");
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		unlink("/var/lib/ha/info_hd.remote");
		peer::FakePeer peer({});
		ASSERT_TRUE(peer.Running());
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(UpdaterPre(), 0);
		EXPECT_EQ(peer::Calls(), kBuiltinCalls);
		EXPECT_EQ(peer::Messages(), std::vector<std::string>{"UPDT_PRE"});
		EXPECT_EQ(harness::ReadText("/var/lib/ha/info_hd.remote"), "disks\n");

		const char *pushed = "/run/peer/handle_ais.sh";
		EXPECT_EQ(ShellSyntax(pushed), 0);
		auto lines = harness::SplitLines(harness::ReadText(pushed));
		int added = LineOf(lines, "\"UPDT_PRE\")");
		ASSERT_GE(added, 0);
		EXPECT_EQ(lines[added + 1], "\tlog \"[UPDT_PRE]\"");
		EXPECT_LT(added, LineOf(lines, "\"STRUCT  \")"));
		EXPECT_EQ(std::count(lines.begin(), lines.end(), "\"UPDT_PRE\")"), 1);
		// The other cases stay as they were.
		EXPECT_EQ(std::count(lines.begin(), lines.end(), "\"P_CHKREQ\")"), 1);
		EXPECT_EQ(std::count(lines.begin(), lines.end(), "\"START   \")"), 1);
		EXPECT_FALSE(log.HasPrefix("Failed"));
	}
	struct stat st;
	ASSERT_EQ(lstat("/tmp/ha", &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(ClusterPreHook, PackageInsertsBothCasesInOrder)
{
	Healthy();
	SetPackage(true);
	unlink(peer::kCallLog);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UpdaterPre(), 0);
	EXPECT_EQ(peer::Calls(), (std::vector<std::string>{
					 "pkg-quorha [--status]",
					 "pkg-quorha [--remote-name]",
					 "pkg-quorha [--remote-drbdip]",
					 "pkg-quorha [--send-webapi-to-remote] [QUOR.Core.Upgrade] [status] [1]",
					 kPackageRsync,
				 }));
	const char *pushed = "/run/peer/handle_ais.sh";
	EXPECT_EQ(ShellSyntax(pushed), 0);
	auto lines = harness::SplitLines(harness::ReadText(pushed));
	int check = LineOf(lines, "\"P_CHKREQ\")");
	int start = LineOf(lines, "\"START   \")");
	ASSERT_GE(check, 0);
	ASSERT_GE(start, 0);
	// The new cases stand first for their tags, each before the old one.
	EXPECT_EQ(lines[check + 1], "\tlog \"[check patch_new]\"");
	EXPECT_EQ(lines[start + 1], "\tlog \"[upg start for passive_zms]\"");
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "\"P_CHKREQ\")"), 2);
	EXPECT_EQ(std::count(lines.begin(), lines.end(), "\"START   \")"), 2);
	int oldCheck = LineOf(lines, "\tlog \"old P_CHKREQ\"");
	EXPECT_GT(oldCheck, check);
	EXPECT_LT(oldCheck, start);
	EXPECT_GT(LineOf(lines, "\tlog \"old START\""), start);
	EXPECT_LT(LineOf(lines, "\tlog \"old START\""), LineOf(lines, "\"STRUCT  \")"));
	EXPECT_EQ(LineOf(lines, "\"UPDT_PRE\")"), -1);
}

TEST(ClusterPreHook, UnhealthyClusterIsSkipped)
{
	Healthy();
	harness::WriteText("/run/fake/status", "degraded\n");
	unlink(peer::kCallLog);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UpdaterPre(), 0);
	EXPECT_TRUE(log.Has("HA is not healthy(degraded), skip run pre hook"));
	EXPECT_EQ(peer::Calls(), std::vector<std::string>{"quorha [--status]"});
	EXPECT_FALSE(Exists("/tmp/ha/handle_ais.sh"));
}

TEST(ClusterPreHook, FailuresStopTheRun)
{
	struct {
		const char *name;
		const char *file; // under /run/fake
		std::string text;
		const char *logged;
	} cases[] = {
		{"no status", "status", "", "Failed to get HA status"},
		{"no remote name", "remote-name", "", "Failed to get remote host name"},
		{"option as name", "remote-name", "-oProxyCommand=x\n", "Failed to get remote host name"},
		{"shell in name", "remote-name", "peer2;reboot\n", "Failed to get remote host name"},
		{"name of 64", "remote-name", std::string(64, 'a') + "\n", "Failed to get remote host name"},
		{"no address", "drbdip", "", "Failed to get remote drbd ip"},
		{"bare line end", "drbdip", "\n", "Failed to get remote drbd ip"},
		{"module in address", "drbdip", "10.0.0.1::other\n", "Failed to get remote drbd ip"},
		{"blank in address", "drbdip", "10.0.0.1 -e sh\n", "Failed to get remote drbd ip"},
		{"rsync fails", "rsync-exit", "12", "Failed to sync the updated handle ais file to remote"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Healthy();
		unlink("/run/fake/rsync-exit");
		unlink("/var/lib/ha/info_hd.remote");
		unlink(peer::kCallLog);
		harness::WriteText(std::string("/run/fake/") + c.file, c.text);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UpdaterPre(), 255);
		EXPECT_TRUE(log.Has(c.logged));
		EXPECT_TRUE(log.Has("upgrade flow is interruptted by hard type pre-hook, err=255"));
		// Neither the peer message nor the later rows.
		for (const auto &call : peer::Calls())
			EXPECT_EQ(call.rfind("crm_node", 0), std::string::npos) << call;
		EXPECT_FALSE(Exists("/var/lib/ha/info_hd.remote"));
	}
}

// cp, sed and crm_node that fail by exit status (a /tmp/ha too small for the
// handler, or for sed's copy of it; a peer message refused): the hook fails
// naming the child, and a cut handler is neither pushed nor announced.
TEST(ClusterPreHook, FailingChildStopsTheHook)
{
	const std::string questions[] = {"quorha [--status]", "quorha [--remote-name]", "quorha [--remote-drbdip]"};
	struct {
		const char *name;
		const char *scratchSize; // of the tmpfs at /tmp/ha
		bool messageRefused;
		const char *logged;
		bool pushed;
	} cases[] = {
		{"copy cut", "64k", false, "Failed to recover file: /tmp/ha/handle_ais.sh, /bin/cp exited with 1", false},
		{"no room for sed's copy", "384k", false, "Failed to sed file: /tmp/ha/handle_ais.sh, /bin/sed exited with 4",
		 false},
		{"message refused", "1m", true, "Failed to send ais to remote, /bin/crm_node exited with 1", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Healthy();
		ASSERT_EQ(mount("scratch", "/tmp/ha", "tmpfs", 0, (std::string("mode=0755,size=") + c.scratchSize).c_str()),
			  0);
		if (c.messageRefused)
			harness::WriteText("/run/fake/crm_node-exit", "1");
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		unlink("/run/peer/handle_ais.sh");
		peer::FakePeer peer({});
		ASSERT_TRUE(peer.Running());
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(UpdaterPre(), 255);
		EXPECT_TRUE(log.Has(c.logged));
		EXPECT_TRUE(log.Has("upgrade flow is interruptted by hard type pre-hook, err=255"));
		std::vector<std::string> calls(std::begin(questions), std::end(questions));
		if (c.pushed)
			calls.insert(calls.end(), kBuiltinCalls.begin() + 3, kBuiltinCalls.end());
		EXPECT_EQ(peer::Calls(), calls);
		EXPECT_EQ(Exists("/run/peer/handle_ais.sh"), c.pushed);
		EXPECT_TRUE(peer::Messages().empty());
		EXPECT_FALSE(Exists("/tmp/ha/handle_ais.sh") && !c.pushed) << "a cut handler is left behind";
		umount("/tmp/ha");
		unlink("/run/fake/crm_node-exit");
	}
}

// sed inserts nothing, and exits 0, when the anchor case is written another
// way than its address expects: such a copy is neither pushed nor announced,
// and the hook fails.
TEST(ClusterPreHook, AnchorWrittenAnotherWayFailsTheHook)
{
	const std::string questions[] = {"quorha [--status]", "quorha [--remote-name]", "quorha [--remote-drbdip]"};
	const std::string packageCalls[] = {"pkg-quorha [--status]", "pkg-quorha [--remote-name]",
					    "pkg-quorha [--remote-drbdip]",
					    "pkg-quorha [--send-webapi-to-remote] [QUOR.Core.Upgrade] [status] [1]"};
	const struct {
		const char *name;
		bool package;
		std::vector<std::pair<std::string, std::string>> rewrites; // of the handler's case lines
		const char *missing;
	} cases[] = {
		{"single quotes", false, {{"\"STRUCT  \")", "'STRUCT  ')"}}, "\"UPDT_PRE\")"},
		{"escaped blanks", false, {{"\"STRUCT  \")", "STRUCT\\ \\ )"}}, "\"UPDT_PRE\")"},
		{"blank before the parenthesis", false, {{"\"STRUCT  \")", "\"STRUCT  \" )"}}, "\"UPDT_PRE\")"},
		{"opening parenthesis", false, {{"\"STRUCT  \")", "(\"STRUCT  \")"}}, "\"UPDT_PRE\")"},
		{"second of two patterns", false, {{"\"STRUCT  \")", "\"STRUCTX \"|\"STRUCT  \")"}}, "\"UPDT_PRE\")"},
		{"patch check in single quotes", true, {{"\"P_CHKREQ\")", "'P_CHKREQ')"}}, "\"P_CHKREQ\")"},
		{"start with another pattern", true, {{"\"START   \")", "\"START   \"|\"RESTART \")"}}, "\"START   \")"},
		{"both", true,
		 {{"\"P_CHKREQ\")", "  'P_CHKREQ')"}, {"\"START   \")", "\"START\"*)"}},
		 "\"P_CHKREQ\")"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Healthy();
		SetPackage(c.package);
		std::string handler = kHandler;
		for (const auto &[from, to] : c.rewrites) {
			size_t at = handler.find("\n" + from + "\n");
			ASSERT_NE(at, std::string::npos) << from;
			handler.replace(at + 1, from.size(), to);
		}
		harness::WriteText(c.package ? "/var/packages/Pairguard/target/sbin/handle_ais.sh"
					     : "/usr/quor/quorha/sbin/handle_ais.sh",
				   handler, 0755);
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		unlink("/run/peer/handle_ais.sh");
		peer::FakePeer peer({});
		ASSERT_TRUE(peer.Running());
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(UpdaterPre(), 255);
		EXPECT_TRUE(log.Has(std::string("Failed to sed file: /tmp/ha/handle_ais.sh, no ") + c.missing +
				    " case inserted"));
		EXPECT_TRUE(log.Has("upgrade flow is interruptted by hard type pre-hook, err=255"));
		if (c.package)
			EXPECT_EQ(peer::Calls(), std::vector<std::string>(std::begin(packageCalls), std::end(packageCalls)));
		else
			EXPECT_EQ(peer::Calls(), std::vector<std::string>(std::begin(questions), std::end(questions)));
		EXPECT_FALSE(Exists("/run/peer/handle_ais.sh"));
		EXPECT_TRUE(peer::Messages().empty());
		EXPECT_FALSE(Exists("/tmp/ha/handle_ais.sh"));
	}
}

// A child that never ends (a peer whose rsync daemon accepts and stalls, a
// cluster tool that never answers, or answers and stays) is killed with what
// it started, a helper in a session of its own too, once its deadline passes;
// the hook fails naming it, and nothing after it runs. The deadlines pass on a
// clock twenty times faster.
TEST(ClusterPreHook, StalledChildIsKilledAtItsDeadline)
{
	if (access(peer::kFaketime, R_OK) != 0)
		GTEST_SKIP() << "no libfaketime at " << peer::kFaketime;
	const struct {
		const char *name;
		bool package;
		const char *stall; // stand-in, its first argument, when
		const char *killed;
		const char *logged;
		size_t calls; // the stand-ins' calls, the stalled one last
		bool pushed = false;
	} cases[] = {
		{"status never answered", false, "quorha --status before",
		 "/usr/quor/quorha/sbin/quorha --status did not end within 60 seconds, killed", "Failed to get HA status", 1},
		{"status answered, tool stays", false, "quorha --status after",
		 "/usr/quor/quorha/sbin/quorha --status did not end within 60 seconds, killed", "Failed to get HA status", 1},
		{"address never answered", false, "quorha --remote-drbdip before",
		 "/usr/quor/quorha/sbin/quorha --remote-drbdip did not end within 60 seconds, killed",
		 "Failed to get remote drbd ip", 3},
		{"peer's rsync daemon stalls", false, "rsync --port=874 before",
		 "/usr/bin/rsync --port=874 did not end within 180 seconds, killed",
		 "Failed to sync the updated handle ais file to remote", 4},
		{"peer message never sent", false, "crm_node --node=peer2 before",
		 "/bin/crm_node --node=peer2 did not end within 60 seconds, killed",
		 "Failed to send ais to remote, /bin/crm_node did not end in time", 5, true},
		{"peer's web API never answers", true, "pkg-quorha --send-webapi-to-remote before",
		 "/var/packages/Pairguard/target/sbin/quorha --send-webapi-to-remote did not end within 60 seconds, killed",
		 "Failed to send remote webapi", 4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Healthy();
		SetPackage(c.package);
		harness::WriteText("/run/fake/stall", c.stall);
		unlink(peer::kStalled);
		unlink(peer::kHelper);
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		unlink("/run/peer/handle_ais.sh");
		unlink("/var/lib/ha/info_hd.remote");
		peer::FakePeer peer({});
		ASSERT_TRUE(peer.Running());
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(UpdaterPreFastClock(), 255);
		EXPECT_TRUE(log.Has(c.killed));
		EXPECT_TRUE(log.Has(c.logged));
		EXPECT_TRUE(log.Has("upgrade flow is interruptted by hard type pre-hook, err=255"));
		auto calls = peer::Calls();
		ASSERT_EQ(calls.size(), c.calls);
		EXPECT_EQ(calls.back().rfind(std::string(c.stall).substr(0, std::string(c.stall).find(' ')) + " [", 0), 0u)
			<< calls.back();
		EXPECT_EQ(Exists("/run/peer/handle_ais.sh"), c.pushed);
		EXPECT_TRUE(peer::Messages().empty());
		EXPECT_FALSE(Exists("/var/lib/ha/info_hd.remote")); // the later rows did not run
		// What the stalled stand-in started went with it.
		EXPECT_TRUE(peer::StalledEnded());
		EXPECT_TRUE(peer::HelperGone()) << "its helper outlived the hook";
	}
	unlink("/run/fake/stall");
}

// A peer slow at every step, each answer well inside its tool's deadline: the
// pre-hooks as a whole end at their own deadline and fail, and what was due
// after it does not run. On a clock twenty times faster.
TEST(ClusterPreHook, SlowPeerAtEveryStepEndsAtTheWholeDeadline)
{
	if (access(peer::kFaketime, R_OK) != 0)
		GTEST_SKIP() << "no libfaketime at " << peer::kFaketime;
	Healthy();
	SetPackage(false);
	// The page-table-isolation row runs too: seven children in all.
	harness::WriteText("/etc.defaults/VERSION", "buildnumber=\"24000\"\n");
	harness::WriteText("/etc.defaults/quorinfo.conf", "support_spectre_meltdown_mitigation=\"yes\"\n");
	harness::WriteText("/run/fake/webapi-get", "{\"data\":{\"enable_spectre_meltdown_mitigation\":true}}");
	// The readers keep the fast clock's environment; rsync and crm_node run
	// with a cleared one, in real seconds: 8 and 2 are 160 and 40 here.
	harness::WriteText("/run/fake/slow", "40");
	harness::WriteText("/run/fake/slow-rsync", "8");
	harness::WriteText("/run/fake/slow-crm_node", "2");
	unlink(peer::kCallLog);
	unlink(peer::kMessages);
	peer::FakePeer peer({peer::Answer::Regular, "{\"success\":true}"});
	ASSERT_TRUE(peer.Running());
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(UpdaterPreFastClock(), 255);
	std::string logged;
	for (const auto &e : log.Entries())
		logged += e.message + "\n";
	// Cut by the whole deadline, not by one child's own.
	EXPECT_NE(logged.find(" did not end within "), std::string::npos) << logged;
	EXPECT_EQ(logged.find(" did not end within 60 seconds"), std::string::npos) << logged;
	EXPECT_EQ(logged.find(" did not end within 180 seconds"), std::string::npos) << logged;
	EXPECT_FALSE(log.Has("Succeeded in synchronizing KPTI setting"));
	// Four tools fit in 300 seconds, the fifth is cut.
	EXPECT_GE(peer::Calls().size(), 4u) << harness::ReadText(peer::kCallLog) << logged;
	EXPECT_TRUE(peer::Messages().empty());
	for (const char *f : {"/run/fake/slow", "/run/fake/slow-rsync", "/run/fake/slow-crm_node"})
		unlink(f);
}

// The helper of a stalled child goes at the child's deadline already, not only
// when the hook's action ends: a tool run and a tool read, on a deadline of a
// second. The action answers 0 when the deadline passed and the helper is gone.
TEST(ClusterPreHook, HelperGoesAtTheDeadlineAlready)
{
	const struct {
		const char *stall;
		int (*action)();
	} cases[] = {
		{"rsync --port=874 before",
		 [] {
			 const char *argv[] = {"/usr/bin/rsync", "--port=874", nullptr};
			 return UPDTHARunChild(argv, 1) == UPDT_HA_CHILD_EXPIRED && peer::HelperGone() ? 0 : 1;
		 }},
		{"quorha --status after",
		 [] {
			 const char *argv[] = {"/usr/quor/quorha/sbin/quorha", "--status", nullptr};
			 char out[64];
			 return UPDTHAReadChild(argv, 1, UPDT_HA_READ_WORD, out, sizeof(out)) == UPDT_HA_CHILD_EXPIRED &&
					peer::HelperGone()
				? 0
				: 1;
		 }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.stall);
		Healthy();
		harness::WriteText("/run/fake/stall", c.stall);
		unlink(peer::kHelper);
		EXPECT_EQ(UPDTHookForkExec(c.action), 0);
		EXPECT_TRUE(Exists(peer::kHelper)) << "no helper was started";
	}
	unlink("/run/fake/stall");
}

// A child that ends well but leaves a helper running in a session of its own:
// the helper goes when the hook's action ends, and the hook still passes.
TEST(ClusterPreHook, HelperLeftBehindEndsWithTheAction)
{
	const std::vector<std::string> packageCalls = {
		"pkg-quorha [--status]",
		"pkg-quorha [--remote-name]",
		"pkg-quorha [--remote-drbdip]",
		"pkg-quorha [--send-webapi-to-remote] [QUOR.Core.Upgrade] [status] [1]",
		kPackageRsync,
	};
	const struct {
		const char *leave; // the stand-in and its first argument
		bool package;
	} cases[] = {
		{"quorha --status", false},
		{"quorha --remote-drbdip", false},
		{"rsync --port=874", false},
		{"crm_node --node=peer2", false},
		{"pkg-quorha --send-webapi-to-remote", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.leave);
		Healthy();
		SetPackage(c.package);
		harness::WriteText("/run/fake/leave", c.leave);
		unlink(peer::kHelper);
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		peer::FakePeer peer({});
		ASSERT_TRUE(peer.Running());

		EXPECT_EQ(UpdaterPre(), 0);
		EXPECT_EQ(peer::Calls(), c.package ? packageCalls : kBuiltinCalls);
		ASSERT_TRUE(Exists(peer::kHelper)) << "no helper was started";
		EXPECT_TRUE(peer::HelperGone()) << "the helper outlived the hook";
	}
	unlink("/run/fake/leave");
}

// A role flag that is there but refused by the trust rule is no passive node:
// the hard hook fails before any tool runs. Only an absent flag is passive.
TEST(ClusterPreHook, RefusedRoleFlagFailsTheHook)
{
	using harness::Planted;
	const struct {
		const char *name;
		Planted what;
		harness::Planting how;
		int result;
	} cases[] = {
		{"a second name", Planted::SecondName, {.other = "/tmp/role-elsewhere"}, 255},
		{"writable by another group", Planted::File, {.mode = 0664}, 255},
		{"writable by all", Planted::File, {.mode = 0666}, 255},
		{"a user's", Planted::File, {.owner = 1000}, 255},
		{"a link", Planted::Link, {.other = "/tmp/role-elsewhere"}, 255},
		{"a directory", Planted::Directory, {}, 255},
		{"absent", Planted::Nothing, {}, 0},
	};
	for (bool package : {false, true}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name) + (package ? ", package" : ", built-in"));
			Healthy();
			SetPackage(package);
			std::filesystem::remove_all("/tmp/ha_role_active");
			harness::WriteText("/tmp/role-elsewhere", "");
			ASSERT_NO_FATAL_FAILURE(harness::Plant("/tmp/ha_role_active", c.what, c.how));
			if (c.how.mode == 0664) {
				ASSERT_EQ(chown("/tmp/ha_role_active", 0, 1000), 0);
			}
			unlink(peer::kCallLog);
			harness::LogCapture log("/dev/log");
			EXPECT_EQ(UpdaterPre(), c.result);
			EXPECT_EQ(log.Has("Failed to tell whether this node is active"), c.result != 0);
			EXPECT_TRUE(peer::Calls().empty());
			EXPECT_FALSE(Exists("/tmp/ha/handle_ais.sh"));
		}
	}
	std::filesystem::remove_all("/tmp/ha_role_active");
	unlink("/tmp/role-elsewhere");
}

volatile sig_atomic_t gSignals = 0;

// A signal that comes while the status tool is still silent is no missing
// status: the read is taken up again and the hook goes on.
TEST(ClusterPreHook, InterruptedStatusReadIsRetried)
{
	Healthy();
	unlink(peer::kCallLog);
	struct sigaction sa = {};
	sa.sa_handler = [](int) { gSignals = gSignals + 1; };
	sigemptyset(&sa.sa_mask);
	sa.sa_flags = 0; // no restart: the read sees EINTR
	ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
	EXPECT_EQ(UPDTHAPreHookBuiltin(), 0);
	EXPECT_EQ(gSignals, 1);
	EXPECT_EQ(peer::Calls(), kBuiltinCalls);
}

TEST(ClusterPreHook, UntrustedScratchDirectoryFailsTheHook)
{
	struct {
		const char *name;
		void (*make)();
	} cases[] = {
		{"open to all", [] { mkdir("/tmp/ha", 0755); chmod("/tmp/ha", 0777); }},
		{"not root's", [] { mkdir("/tmp/ha", 0755); chown("/tmp/ha", 1000, 1000); }},
		{"a link", [] { mkdir("/run/elsewhere", 0755); symlink("/run/elsewhere", "/tmp/ha"); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Healthy();
		std::filesystem::remove_all("/tmp/ha");
		c.make();
		unlink(peer::kCallLog);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UpdaterPre(), 255);
		EXPECT_TRUE(log.Has("Failed to recover file: /tmp/ha/handle_ais.sh"));
		EXPECT_FALSE(Exists("/run/elsewhere/handle_ais.sh"));
		EXPECT_EQ(peer::Calls().size(), 3u); // the three questions to the cluster tool only
		std::filesystem::remove_all("/tmp/ha");
	}
}

TEST(ClusterPreHook, StaleHandlerIsNotPushedWhenTheCopyFails)
{
	// No handler source in this sandbox: cp fails, and what an earlier run
	// left must not reach the peer.
	Healthy();
	harness::WriteText("/tmp/ha/handle_ais.sh", "stale\n");
	UpdaterPre();
	EXPECT_FALSE(Exists("/tmp/ha/handle_ais.sh"));
	EXPECT_FALSE(Exists("/run/peer/handle_ais.sh"));
}

TEST(ClusterPreHook, CopyRemoteInfoKeepsOnlyRootsOwnFile)
{
	struct {
		const char *name;
		void (*make)();
		bool copied;
	} cases[] = {
		{"root's", [] { harness::WriteText("/tmp/ha/info_hd.remote", "disks\n"); }, true},
		{"writable by all", [] { harness::WriteText("/tmp/ha/info_hd.remote", "disks\n", 0666); }, false},
		{"not root's",
		 [] {
			 harness::WriteText("/tmp/ha/info_hd.remote", "disks\n");
			 chown("/tmp/ha/info_hd.remote", 1000, 1000);
		 },
		 false},
		{"a link",
		 [] {
			 harness::WriteText("/run/secret", "disks\n");
			 symlink("/run/secret", "/tmp/ha/info_hd.remote");
		 },
		 false},
		{"a second name",
		 [] {
			 harness::WriteText("/tmp/ha/info_hd.elsewhere", "disks\n");
			 link("/tmp/ha/info_hd.elsewhere", "/tmp/ha/info_hd.remote");
		 },
		 false},
		{"missing", [] {}, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Healthy();
		unlink("/tmp/ha/info_hd.remote");
		unlink("/tmp/ha/info_hd.elsewhere");
		unlink("/var/lib/ha/info_hd.remote");
		c.make();
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTHACopyRemoteInfo(), 0);
		EXPECT_EQ(Exists("/var/lib/ha/info_hd.remote"), c.copied);
		EXPECT_EQ(log.Has("Failed to copy /tmp/ha/info_hd.remote"), !c.copied);
	}
}

// The pushed patch-check case run on the peer side: a request that names no
// process or no absolute ".pat" regular file is answered 1 and nothing else
// happens; a good one is checked and answered with the check's result.
TEST(ClusterPreHook, PushedPatchCheckCaseAnswersThePeer)
{
	Healthy();
	SetPackage(true);
	ASSERT_EQ(UPDTHAPreHookPackage(), 0);
	ASSERT_EQ(ShellSyntax("/run/peer/handle_ais.sh"), 0);
	mkdir("/run/p", 0755);
	symlink("/run/p/real.pat", "/run/p/link.pat");
	const std::string allowed = "{\"data\":{\"allow_upgrade\": true},\"success\":true}";

	struct {
		const char *name;
		std::string pid;  // characters 9-16
		std::string path; // characters 17 on
		int checkExit;
		std::string answer;
		bool checked;     // the upgrade tool was asked
		bool patchKept;
		std::string status = "";      // the web-API status reply; empty: upgrade allowed
		int movedExit = -1;           // the check of the moved patch, -1: as checkExit
		std::string version = "6.0";  // this node's productversion
		std::string size = "500";     // what /tmp/server.pat.size held during the check
	} cases[] = {
		{"good", "    1234", "/run/p/real.pat", 0, "P_CHKRES\n1234\n0", true, true},
		{"check fails twice", "    1234", "/run/p/real.pat", 1, "P_CHKRES\n1234\n3", true, false},
		{"moved patch passes", "    1234", "/run/p/real.pat", 1, "P_CHKRES\n1234\n0", true, true, "", 0},
		{"upgrade not allowed", "    1234", "/run/p/real.pat", 0, "P_CHKRES\n1234\n1", false, false,
		 "{\"data\":{\"allow_upgrade\": false},\"success\":true}"},
		{"no space", "    1234", "/run/p/real.pat", 0, "P_CHKRES\n1234\n2", false, false,
		 "{\"data\":{\"allow_upgrade\": false,\"reason\":\"no enough volume space\"},\"success\":true}"},
		{"whole size on 6.2.2", "    1234", "/run/p/real.pat", 0, "P_CHKRES\n1234\n0", true, true, "", -1, "6.2.2",
		 "1000"},
		{"pid not digits", "  12x4  ", "/run/p/real.pat", 0, "P_CHKRES\n12x4\n1", false, true},
		{"no pid", "        ", "/run/p/real.pat", 0, "P_CHKRES\n\n1", false, true},
		{"relative path", "    1234", "run/p/real.pat", 0, "P_CHKRES\n1234\n1", false, true},
		{"not a patch", "    1234", "/run/p/real.img", 0, "P_CHKRES\n1234\n1", false, true},
		{"a link", "    1234", "/run/p/link.pat", 0, "P_CHKRES\n1234\n1", false, true},
		{"shell in path", "    1234", "/run/p/$(touch /run/owned).pat", 0, "P_CHKRES\n1234\n1", false, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText("/run/p/real.pat", std::string(1000, 'p'));
		harness::WriteText("/run/p/real.img", "img");
		unlink("/run/real.pat");
		unlink("/run/peer/answer");
		unlink("/run/fake/size-seen");
		unlink(peer::kCallLog);
		harness::WriteText("/run/fake/check-exit", std::to_string(c.checkExit));
		unlink("/run/fake/check-exit-moved");
		if (c.movedExit >= 0)
			harness::WriteText("/run/fake/check-exit-moved", std::to_string(c.movedExit));
		harness::WriteText("/run/fake/webapi-status", c.status.empty() ? allowed : c.status);
		harness::WriteText("/etc.defaults/VERSION", "buildnumber=\"30000\"\nproductversion=\"" + c.version + "\"\n");
		harness::WriteText("/run/msg", "P_CHKREQ" + c.pid + c.path);

		// The case answers from a background job.
		ASSERT_TRUE(RunPushedCase());

		EXPECT_EQ(harness::ReadText("/run/peer/answer"), c.answer);
		auto calls = peer::Calls();
		ASSERT_FALSE(calls.empty());
		EXPECT_EQ(calls.back().rfind("crm_node [--node=node1] [--mesg=-fIlE-:/tmp/ha/.ha.patch.check.", 0), 0u)
			<< calls.back();
		bool checked = std::any_of(calls.begin(), calls.end(),
					   [](const std::string &s) { return s.rfind("quorupgrade", 0) == 0; });
		EXPECT_EQ(checked, c.checked);
		EXPECT_EQ(Exists("/run/p/real.pat") || Exists("/run/real.pat"), c.patchKept);
		EXPECT_FALSE(Exists("/tmp/server.pat.size"));
		EXPECT_FALSE(Exists("/run/msg"));
		EXPECT_FALSE(Exists("/run/owned"));
		if (c.checked) { // halved unless this node's productversion is 6.2.2
			EXPECT_EQ(harness::SplitLines(harness::ReadText("/run/fake/size-seen")).front(), c.size);
		}
	}
}

// The pushed start case run on the peer side: a cluster package above build
// 556 starts the passive upgrade itself; an older one is driven by the case.
TEST(ClusterPreHook, PushedStartCaseStartsThePassiveUpgrade)
{
	Healthy();
	SetPackage(true);
	ASSERT_EQ(UPDTHAPreHookPackage(), 0);
	ASSERT_EQ(ShellSyntax("/run/peer/handle_ais.sh"), 0);
	harness::WriteText("/run/peer/quorha", "#!/bin/sh\n" + peer::LogLine("ha"), 0755);
	const std::string stop = "initctl [stop] [pkg-quorha-upgrade-passive-prestart]";

	struct {
		const char *name;
		const char *pkgVersion; // of the cluster package
		bool hybrid;
		const char *version; // this node's productversion
		const char *patch;   // present before the message, or nullptr
		int upgradeExit;
		std::vector<std::string> calls;
		const char *logged;  // nullptr: none of the old-package lines
		bool constraintKept;
	} cases[] = {
		{"new package", "2.0.1-0557", false, "6.2", "/user@example.com", 0, {stop, "ha [--upg-start-passive]"}, nullptr, true},
		{"old package, patch in place", "2.0.1-0556", false, "6.1", "/user@example.com", 0,
		 {stop, "ha [--upg-start-passive]"}, "upgrade passive by modified ais", true},
		{"old package on 6.2", "2.0.1-0556", false, "6.2", nullptr, 0,
		 {stop, "quorupgrade [--patch] [/run/user@example.com]"}, "upgrade passive by modified ais", false},
		// A version without "-" has no build number: an old package.
		{"version without build", "557", false, "6.1", nullptr, 0,
		 {stop, "quorupgrade [--patch] [/run/user@example.com]"}, "upgrade passive by modified ais", true},
		{"hybrid, upgrade fails", "2.0.1-0556", true, "6.1", nullptr, 1,
		 {stop, "quorupgrade [--patch] [/run/upd@te_passv.pat]", "ha [--unbind-local]"},
		 "fail to quorupgrade --patch /upd@te_passv.pat", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText("/var/packages/Pairguard/INFO", std::string("version=\"") + c.pkgVersion + "\"\n");
		harness::WriteText("/tmp/.ha.conf", std::string("is_hybrid=\"") + (c.hybrid ? "true" : "false") + "\"\n");
		harness::WriteText("/etc.defaults/VERSION", std::string("productversion=\"") + c.version + "\"\n");
		harness::WriteText("/var/lib/ha/upg.passive.constraint", "");
		unlink("/var/lib/ha/ha.upg");
		unlink("/user@example.com");
		unlink("/upd@te_passv.pat");
		if (c.patch)
			harness::WriteText(c.patch, "patch");
		harness::WriteText("/run/fake/check-exit", std::to_string(c.upgradeExit));
		unlink("/run/peer/handler.log");
		unlink(peer::kCallLog);
		harness::WriteText("/run/msg", "START   ");

		// The case works in a background job.
		ASSERT_TRUE(RunPushedCase());

		EXPECT_EQ(peer::Calls(), c.calls);
		auto logged = harness::SplitLines(harness::ReadText("/run/peer/handler.log"));
		EXPECT_EQ(LineOf(logged, "[upg start for passive_zms]"), 0);
		EXPECT_EQ(LineOf(logged, "old START"), -1);
		if (c.logged) {
			EXPECT_GE(LineOf(logged, c.logged), 0);
			EXPECT_EQ(harness::ReadText("/var/lib/ha/ha.upg"), "role=passive\n");
		} else {
			EXPECT_EQ(LineOf(logged, "upgrade passive by modified ais"), -1);
			EXPECT_FALSE(Exists("/var/lib/ha/ha.upg"));
		}
		EXPECT_EQ(Exists("/var/lib/ha/upg.passive.constraint"), c.constraintKept);
	}
}

// The pushed start case takes the hybrid setting from the value cache in /tmp
// only when that is root's own regular file that group and others cannot
// write; anything else there reads as no setting, and nothing there hangs it.
TEST(ClusterPreHook, PushedStartCaseBelievesOnlyRootsOwnCache)
{
	Healthy();
	SetPackage(true);
	ASSERT_EQ(UPDTHAPreHookPackage(), 0);
	harness::WriteText("/run/peer/quorha", "#!/bin/sh\n" + peer::LogLine("ha"), 0755);
	const std::string hybrid = "is_hybrid=\"true\"\n";
	const char *kCache = "/tmp/.ha.conf";

	using harness::Planted;
	const struct {
		const char *name;
		Planted what; // a link is to /run/root-conf, root's own holding hybrid
		harness::Planting how;
		const char *patch; // the patch the case went for
		bool refused;      // there, but not believed: logged
		gid_t group = 0;   // of a file of root's
	} cases[] = {
		{"root's own", Planted::File, {.text = hybrid}, "/run/upd@te_passv.pat", false},
		{"writable by all", Planted::File, {.mode = 0666, .text = hybrid}, "/run/user@example.com", true},
		// Root's own under umask 002.
		{"writable by root's group", Planted::File, {.mode = 0664, .text = hybrid}, "/run/upd@te_passv.pat", false},
		{"writable by another group", Planted::File, {.mode = 0664, .text = hybrid}, "/run/user@example.com", true,
		 1000},
		{"another group's, closed", Planted::File, {.mode = 0644, .text = hybrid}, "/run/upd@te_passv.pat", false,
		 1000},
		{"a user's", Planted::File, {.owner = 1000, .text = hybrid}, "/run/user@example.com", true},
		{"a link to root's file", Planted::Link, {.other = "/run/root-conf"}, "/run/user@example.com", true},
		// Its writer waits for a reader: one that opened it would read the setting.
		{"a fifo", Planted::Fifo, {}, "/run/user@example.com", true},
		{"absent", Planted::Nothing, {}, "/run/user@example.com", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText("/var/packages/Pairguard/INFO", "version=\"2.0.1-0556\"\n");
		harness::WriteText("/etc.defaults/VERSION", "productversion=\"6.1\"\n");
		harness::WriteText("/run/fake/check-exit", "0");
		unlink("/user@example.com");
		unlink("/upd@te_passv.pat");
		unlink(kCache);
		unlink(peer::kCallLog);
		if (c.what == Planted::Link)
			harness::WriteText("/run/root-conf", hybrid, 0644);
		ASSERT_NO_FATAL_FAILURE(harness::Plant(kCache, c.what, c.how));
		if (c.group) {
			ASSERT_EQ(lchown(kCache, 0, c.group), 0);
		}
		unlink("/run/peer/handler.log");
		struct stat st;
		pid_t writer = -1;
		if (lstat(kCache, &st) == 0 && S_ISFIFO(st.st_mode)) {
			writer = fork();
			if (writer == 0) {
				int fd = open(kCache, O_WRONLY);
				_exit(fd >= 0 && write(fd, hybrid.data(), hybrid.size()) == static_cast<ssize_t>(hybrid.size())
					      ? 0
					      : 1);
			}
		}
		harness::WriteText("/run/msg", "START   ");

		ASSERT_TRUE(RunPushedCase());

		if (writer > 0) { // let a writer still waiting go
			int fd = open(kCache, O_RDONLY | O_NONBLOCK);
			waitpid(writer, nullptr, 0);
			close(fd);
		}
		EXPECT_EQ(peer::Calls(), (std::vector<std::string>{"initctl [stop] [pkg-quorha-upgrade-passive-prestart]",
								    std::string("quorupgrade [--patch] [") + c.patch + "]"}));
		auto logged = harness::SplitLines(harness::ReadText("/run/peer/handler.log"));
		EXPECT_EQ(LineOf(logged, "/tmp/.ha.conf is not root's own file, taken as not hybrid") >= 0, c.refused);
	}
	unlink(kCache);
}

// Runs the pushed patch check on a good request for /run/p/real.pat.
void CheckGoodPatch()
{
	mkdir("/run/p", 0755);
	harness::WriteText("/run/p/real.pat", std::string(1000, 'p'));
	harness::WriteText("/run/fake/check-exit", "0");
	harness::WriteText("/run/fake/webapi-status", "{\"data\":{\"allow_upgrade\": true},\"success\":true}");
	harness::WriteText("/etc.defaults/VERSION", "productversion=\"6.0\"\n");
	harness::WriteText("/run/msg", "P_CHKREQ    1234/run/p/real.pat");
	unlink("/run/peer/answer");
	unlink("/run/fake/size-seen");
	unlink("/run/peer/handler.log");
	unlink(peer::kCallLog);
}

// The size file in /tmp: a link or a FIFO put at its name, before the check
// or just as the case is about to write it, is replaced and never written
// through. The FIFO at the link's end stands for a device; its reader, held
// here, takes whatever reaches it, so nothing waits on it either way.
TEST(ClusterPreHook, PushedPatchCheckCaseWritesTheSizeOnlyThroughItsOwnFile)
{
	Healthy();
	SetPackage(true);
	ASSERT_EQ(UPDTHAPreHookPackage(), 0);
	const char *kSize = "/tmp/server.pat.size";
	const char *kSource = "/tmp/plant-source"; // renamed onto kSize by the stand-ins
	const char *kDevice = "/run/device";
	// Each stand-in does its work, then plants what kSource holds once it has
	// met the size file's name.
	for (const char *tool : {"rm", "mktemp"}) {
		harness::WriteText(std::string("/run/planter/") + tool,
				   std::string("#!/bin/sh\n/bin/") + tool +
					   " \"$@\"\nst=$?\n"
					   "case \"$*\" in *server.pat.size*)\n"
					   "\tif [ -e /tmp/plant-source ] || [ -L /tmp/plant-source ]; then "
					   "/bin/mv -T /tmp/plant-source /tmp/server.pat.size; fi ;;\nesac\nexit $st\n",
				   0755);
	}
	ASSERT_EQ(mkfifo(kDevice, 0600), 0);
	int device = open(kDevice, O_RDONLY | O_NONBLOCK);
	ASSERT_GE(device, 0);
	std::string path = getenv("PATH");

	using harness::Planted;
	const struct {
		const char *name;
		Planted what;
		bool between; // planted as the case is about to write, else before it starts
	} cases[] = {
		{"link before", Planted::Link, false},
		{"FIFO before", Planted::Fifo, false},
		{"link between", Planted::Link, true},
		{"FIFO between", Planted::Fifo, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		CheckGoodPatch();
		unlink(kSize);
		unlink(kSource);
		// A FIFO is held open for reading here as well: a write into it would stay.
		ASSERT_NO_FATAL_FAILURE(
			harness::Plant(c.between ? kSource : kSize, c.what, {.other = kDevice, .mode = 0666}));
		int fifo = c.what == Planted::Fifo ? open(c.between ? kSource : kSize, O_RDONLY | O_NONBLOCK) : -1;
		setenv("PATH", ("/run/planter:" + path).c_str(), 1);

		ASSERT_TRUE(RunPushedCase());

		setenv("PATH", path.c_str(), 1);
		char buf[64];
		EXPECT_LE(read(device, buf, sizeof(buf)), 0);
		if (fifo >= 0) {
			EXPECT_LE(read(fifo, buf, sizeof(buf)), 0);
			close(fifo);
		}
		EXPECT_EQ(harness::ReadText("/run/peer/answer"), "P_CHKRES\n1234\n0");
		EXPECT_EQ(harness::ReadText("/run/fake/size-seen"), "500\n");
		EXPECT_FALSE(Exists(kSource)) << "the planting was not reached";
	}
	close(device);
	unlink(kSize);
}

// The answer is built in /tmp/ha only when that is root's own directory that
// no one else can change; otherwise the request goes unanswered, with a line.
TEST(ClusterPreHook, PushedPatchCheckCaseAnswersOnlyFromRootsOwnScratchDirectory)
{
	Healthy();
	SetPackage(true);
	ASSERT_EQ(UPDTHAPreHookPackage(), 0);
	mkdir("/run/elsewhere", 0755);
	const struct {
		const char *name;
		void (*make)();
		bool answered;
	} cases[] = {
		{"root's 0755", [] { mkdir("/tmp/ha", 0755); }, true},
		{"root's group may write", [] { mkdir("/tmp/ha", 0755); chmod("/tmp/ha", 0775); }, true},
		{"open to all", [] { mkdir("/tmp/ha", 0755); chmod("/tmp/ha", 01777); }, false},
		{"another group may write",
		 [] {
			 mkdir("/tmp/ha", 0755);
			 chown("/tmp/ha", 0, 1000);
			 chmod("/tmp/ha", 0775);
		 },
		 false},
		{"a user's", [] { mkdir("/tmp/ha", 0755); chown("/tmp/ha", 1000, 1000); }, false},
		{"a link", [] { symlink("/run/elsewhere", "/tmp/ha"); }, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		CheckGoodPatch();
		std::filesystem::remove_all("/tmp/ha");
		c.make();

		ASSERT_TRUE(RunPushedCase());

		auto calls = peer::Calls();
		bool sent = std::any_of(calls.begin(), calls.end(),
					[](const std::string &s) { return s.find("--mesg=-fIlE-:") != std::string::npos; });
		EXPECT_EQ(sent, c.answered);
		auto logged = harness::SplitLines(harness::ReadText("/run/peer/handler.log"));
		EXPECT_EQ(LineOf(logged, "/tmp/ha is not root's own directory, patch check not answered") >= 0,
			  !c.answered);
		if (c.answered) {
			EXPECT_EQ(harness::ReadText("/run/peer/answer"), "P_CHKRES\n1234\n0");
		} else {
			EXPECT_TRUE(std::filesystem::is_empty("/run/elsewhere"));
			EXPECT_FALSE(Exists("/run/msg"));
		}
		EXPECT_TRUE(std::filesystem::is_empty("/tmp/ha")); // no answer, no scratch file left
		std::filesystem::remove_all("/tmp/ha");
	}
}

} // namespace
