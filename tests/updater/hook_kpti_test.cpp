// The page-table-isolation pre-hook and the peer channel it uses: the local
// setting from the web-API tool, the request to the fake passive node, its
// answer file; the channel's reader and message formatter.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "peer/fake_peer.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_cluster_internal.h"

namespace {

constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char *kEnabled = "{\"data\":{\"enable_spectre_meltdown_mitigation\":true},\"success\":true}";
constexpr const char *kDisabled = "{\"data\":{\"enable_spectre_meltdown_mitigation\":false},\"success\":true}";
const std::string kPayload = "--exec api=QUOR.Core.Hardware.SpectreMeltdown method=set version=1 "
			     "enable_spectre_meltdown_mitigation=";

// An active node of a running cluster that supports the setting; its peer is
// peer2. No daemon runs, so the passive-node test has no answer and the sync goes on.
void ActiveNode()
{
	harness::WriteText("/tmp/.ha.running", "");
	harness::WriteText("/tmp/ha_role_active", "");
	harness::WriteText("/etc.defaults/quorinfo.conf", "support_spectre_meltdown_mitigation=\"yes\"\n");
	harness::WriteText("/run/fake/remote-name", "peer2\n");
	harness::WriteText("/run/fake/webapi-get", kEnabled);
}

std::string PidField(int pid)
{
	char field[16];
	snprintf(field, sizeof(field), "%8d", pid);
	return field;
}

// The pid the peer read from the one message it got, -1 when it got another number of messages.
int SenderPid()
{
	auto messages = peer::Messages();
	if (messages.size() != 1 || messages[0].size() < 16)
		return -1;
	return atoi(messages[0].substr(8, 8).c_str());
}

std::string AnswerPath(int pid)
{
	return "/tmp/ha/ha.webapi.return." + std::to_string(pid);
}

bool Exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// The action as the hook runner runs it: in a child, its result an exit status.
int RunAction()
{
	return UPDTHookForkExec(UPDTSyncKPTISetting);
}

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	peer::AddClusterTools(box);
	// Ten seconds of waiting for an answer pass fifty times faster.
	if (test.find("Silence") != std::string::npos && access(kFaketime, R_OK) == 0) {
		box.SetEnv("LD_PRELOAD", kFaketime);
		box.SetEnv("FAKETIME", "+0 x50");
		// An instrumented program refuses a library preloaded ahead of its runtime.
		std::string asan = "verify_asan_link_order=0";
		if (const char *v = getenv("ASAN_OPTIONS"); v && *v)
			asan = std::string(v) + ":" + asan;
		box.SetEnv("ASAN_OPTIONS", asan);
	}
}

namespace {

TEST(SyncKPTI, PeerAnswers)
{
	std::string big = "{\"success\":true}" + std::string(70 * 1024, ' ');
	struct {
		const char *name;
		peer::Answer answer;
		int result;
		const char *logged;
	} cases[] = {
		{"success", {peer::Answer::Regular, "{\"success\":true}"}, 0, "Succeeded in synchronizing KPTI setting"},
		{"refused", {peer::Answer::Regular, "{\"success\":false}"}, 255, "WebAPI failure: "},
		{"not JSON", {peer::Answer::Regular, "done"}, 255, "WebAPI failure: "},
		{"success as text", {peer::Answer::Regular, "{\"success\":\"true\"}"}, 255, "WebAPI failure: "},
		{"not an object", {peer::Answer::Regular, "[true]"}, 255, "WebAPI failure: "},
		{"a link", {peer::Answer::Symlink, "{\"success\":true}"}, 255, "WebAPI failure: "},
		{"a second name", {peer::Answer::SecondName, "{\"success\":true}"}, 255, "WebAPI failure: "},
		{"oversized", {peer::Answer::Regular, big}, 255, "WebAPI failure: "},
		{"writable by others", {peer::Answer::Regular, "{\"success\":true}", 0666}, 255, "WebAPI failure: "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ActiveNode();
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		harness::LogCapture log("/dev/log");
		peer::FakePeer peer(c.answer);
		ASSERT_TRUE(peer.Running());

		EXPECT_EQ(RunAction(), c.result);
		int pid = SenderPid();
		ASSERT_GT(pid, 0);
		EXPECT_EQ(peer::Messages()[0], "API_REQ " + PidField(pid) + kPayload + "true");
		EXPECT_EQ(peer::Calls(), (std::vector<std::string>{
						 "quorwebapi [--exec] [api=QUOR.Core.Hardware.SpectreMeltdown] "
						 "[method=get] [version=1]",
						 "quorha [--remote-name]",
						 "crm_node [--node] [peer2] [--mesg] [" + peer::Messages()[0] + "]",
					 }));
		for (const char *line : {"Start synchronizing KPTI setting", "Retrieving KPTI setting",
					 "KPTI setting: enabled", "Setting remote KPTI"})
			EXPECT_TRUE(log.Has(line)) << line;
		if (c.result == 0) {
			EXPECT_TRUE(log.Has(c.logged));
		} else {
			EXPECT_TRUE(log.Has(c.logged + AnswerPath(pid)));
			EXPECT_TRUE(log.Has("Failed to set remote KPTI"));
		}
		// Taken once: the answer goes, whatever it was; a link's target stays.
		EXPECT_FALSE(Exists(AnswerPath(pid)));
		if (c.answer.kind == peer::Answer::Symlink) {
			EXPECT_EQ(harness::ReadText("/run/peer/elsewhere.json"), c.answer.text);
		}
	}
}

TEST(SyncKPTI, DisabledSettingIsSentAsFalse)
{
	ActiveNode();
	harness::WriteText("/run/fake/webapi-get", kDisabled);
	harness::LogCapture log("/dev/log");
	peer::FakePeer peer({peer::Answer::Regular, "{\"success\":true}"});
	EXPECT_EQ(RunAction(), 0);
	int pid = SenderPid();
	ASSERT_GT(pid, 0);
	EXPECT_EQ(peer::Messages()[0], "API_REQ " + PidField(pid) + kPayload + "false");
	EXPECT_TRUE(log.Has("KPTI setting: disabled"));
}

TEST(SyncKPTI, PackageClusterUsesItsOwnTools)
{
	ActiveNode();
	harness::WriteText("/var/packages/Pairguard/INFO", "version=\"2.0.1-0560\"\n");
	harness::LogCapture log("/dev/log");
	peer::FakePeer peer({peer::Answer::Regular, "{\"success\":true}"});
	EXPECT_EQ(RunAction(), 0);
	ASSERT_EQ(peer::Messages().size(), 1u);
	EXPECT_EQ(peer::Calls(), (std::vector<std::string>{
					 "quorwebapi [--exec] [api=QUOR.Core.Hardware.SpectreMeltdown] [method=get] [version=1]",
					 "local-quorha [--remote-name]",
					 "local-crm_node [--node] [peer2] [--mesg] [" + peer::Messages()[0] + "]",
				 }));
}

TEST(SyncKPTI, StaleAnswerIsIgnored)
{
	// In this process, so that the answer path of its pid is known: an answer
	// from an earlier run must not pass for the peer's.
	ActiveNode();
	mkdir("/tmp/ha", 0755);
	harness::WriteText(AnswerPath(getpid()), "{\"success\":true}");
	harness::LogCapture log("/dev/log");
	peer::FakePeer peer({peer::Answer::Regular, "{\"success\":false}"});
	EXPECT_EQ(UPDTSyncKPTISetting(), -1);
	EXPECT_EQ(SenderPid(), getpid());
	EXPECT_TRUE(log.Has("WebAPI failure: " + AnswerPath(getpid())));
}

TEST(SyncKPTI, StaleAnswerInSilenceIsNoResponse)
{
	// The peer never answers: an earlier run's success must not stand in for it.
	ActiveNode();
	mkdir("/tmp/ha", 0755);
	harness::WriteText(AnswerPath(getpid()), "{\"success\":true}");
	harness::LogCapture log("/dev/log");
	peer::FakePeer peer({});
	EXPECT_EQ(UPDTSyncKPTISetting(), -1);
	EXPECT_EQ(SenderPid(), getpid());
	EXPECT_TRUE(log.Has("No response: " + AnswerPath(getpid())));
	EXPECT_FALSE(log.Has("Succeeded in synchronizing KPTI setting"));
}

TEST(SyncKPTI, SilenceIsNoResponse)
{
	ActiveNode();
	harness::LogCapture log("/dev/log");
	peer::FakePeer peer({}); // hears, never answers
	EXPECT_EQ(RunAction(), 255);
	int pid = SenderPid();
	ASSERT_GT(pid, 0);
	EXPECT_TRUE(log.Has("No response: " + AnswerPath(pid)));
	EXPECT_TRUE(log.Has("Failed to set remote KPTI"));
}

// The web-API tool, a cluster tool or a node-message command that never ends
// is killed with what it started once its deadline passes, and the sync fails: `updater -k pre`
// on a clock twenty times faster, with an unhealthy cluster that the cluster
// pre-hooks skip and a build that runs no other gated row.
TEST(SyncKPTI, StalledPeerToolFailsTheSync)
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
		const char *failed = "Failed to set remote KPTI";
	} cases[] = {
		{"local setting never answered", false, "quorwebapi --exec before",
		 "/usr/quor/bin/quorwebapi --exec did not end within 60 seconds, killed", "Failed to get KPTI setting", 2,
		 "Failed to get local KPTI setting"},
		{"remote name never answered", false, "quorha --remote-name before",
		 "/usr/quor/quorha/sbin/quorha --remote-name did not end within 60 seconds, killed",
		 "Failed to get remote hostname", 3},
		{"remote name answered, tool stays", false, "quorha --remote-name after",
		 "/usr/quor/quorha/sbin/quorha --remote-name did not end within 60 seconds, killed",
		 "Failed to get remote hostname", 3},
		{"message never sent", false, "crm_node --node before",
		 "/usr/bin/crm_node --node did not end within 60 seconds, killed", "Command failure", 4},
		{"package's message never sent", true, "local-crm_node --node before",
		 "/usr/local/bin/crm_node --node did not end within 60 seconds, killed", "Command failure", 4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ActiveNode();
		harness::WriteText("/etc.defaults/VERSION", "buildnumber=\"24000\"\n");
		harness::WriteText("/run/fake/status", "degraded\n");
		if (c.package)
			harness::WriteText("/var/packages/Pairguard/INFO", "version=\"2.0.1-0560\"\n");
		else
			unlink("/var/packages/Pairguard/INFO");
		harness::WriteText("/run/fake/stall", c.stall);
		unlink(peer::kStalled);
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		harness::LogCapture log("/dev/log");
		peer::FakePeer peer({peer::Answer::Regular, "{\"success\":true}"});
		ASSERT_TRUE(peer.Running());

		EXPECT_EQ(peer::RunFastClock({UPDATER_BIN, "-k", "pre"}, "+0 x20"), 255);
		EXPECT_TRUE(log.Has(c.killed));
		EXPECT_TRUE(log.Has(c.logged));
		EXPECT_TRUE(log.Has(c.failed));
		EXPECT_TRUE(log.Has("upgrade flow is interruptted by hard type pre-hook, err=255"));
		EXPECT_EQ(peer::Calls().size(), c.calls);
		EXPECT_TRUE(peer::Messages().empty());
		// What the stalled stand-in started went with it.
		EXPECT_TRUE(peer::StalledEnded());
	}
	unlink("/run/fake/stall");
}

TEST(SyncKPTI, LocalSettingUnreadable)
{
	struct {
		const char *name;
		const char *reply;
		const char *logged;
	} cases[] = {
		{"value as text", "{\"data\":{\"enable_spectre_meltdown_mitigation\":\"true\"}}",
		 "Failed to check KPTI resposne"},
		{"no data", "{\"success\":true}", "Failed to check KPTI resposne"},
		{"data not an object", "{\"data\":true}", "Failed to check KPTI resposne"},
		{"not JSON", "enabled", "Failed to check KPTI resposne"},
		{"no output", "", "Failed to check KPTI resposne"}, // an empty text is read, not nothing
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ActiveNode();
		harness::WriteText("/run/fake/webapi-get", c.reply);
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		harness::LogCapture log("/dev/log");
		peer::FakePeer peer({peer::Answer::Regular, "{\"success\":true}"});
		EXPECT_EQ(RunAction(), 255);
		EXPECT_TRUE(log.Has(c.logged));
		EXPECT_TRUE(log.Has("Failed to get local KPTI setting"));
		EXPECT_TRUE(peer::Messages().empty());
		EXPECT_EQ(peer::Calls().size(), 1u); // the web-API tool only
	}
}

TEST(SyncKPTI, BadRemoteNameSendsNothing)
{
	for (const char *name : {"", "\n", "-oX\n", "peer2 --force\n", "peer;2\n"}) {
		SCOPED_TRACE(testing::PrintToString(std::string(name)));
		ActiveNode();
		harness::WriteText("/run/fake/remote-name", name);
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		harness::LogCapture log("/dev/log");
		peer::FakePeer peer({peer::Answer::Regular, "{\"success\":true}"});
		EXPECT_EQ(RunAction(), 255);
		EXPECT_TRUE(log.Has("Failed to get remote host name"));
		EXPECT_TRUE(log.Has("Failed to get remote hostname"));
		EXPECT_TRUE(peer::Messages().empty());
	}
}

TEST(SyncKPTI, NothingToDo)
{
	struct {
		const char *name;
		void (*make)();
		const char *logged; // nullptr: no line at all
	} cases[] = {
		{"not running", [] { unlink("/tmp/.ha.running"); }, nullptr},
		{"passive node", [] { unlink("/tmp/ha_role_active"); }, nullptr},
		{"not supported", [] { harness::WriteText("/etc.defaults/quorinfo.conf", "support_spectre_meltdown_mitigation=\"no\"\n"); },
		 "Do not support KPTI"},
		{"support unknown", [] { harness::WriteText("/etc.defaults/quorinfo.conf", "support_ha=\"yes\"\n"); },
		 "Do not support KPTI"},
		{"no passive server",
		 [] {
			 // Both daemons alive, this node host0 and online, no host1.
			 std::string self = std::to_string(getpid());
			 harness::WriteText("/var/run/corosync.pid", self);
			 harness::WriteText("/var/run/pacemaker.pid", self);
			 harness::WriteText("/tmp/.ha.hostname.original", "node1");
			 harness::WriteText("/tmp/.ha.conf", "host0=node1\n");
			 harness::WriteText("/tmp/ha/ha_node_status", "node1:ONLINE\n");
			 chmod("/tmp/ha", 0755);
		 },
		 "Cluster without passive server, skip synchronizing KPTI setting"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ActiveNode();
		unlink("/tmp/.ha.not.running");
		c.make();
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		harness::LogCapture log("/dev/log");
		peer::FakePeer peer({peer::Answer::Regular, "{\"success\":true}"});
		EXPECT_EQ(RunAction(), 0);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
			EXPECT_FALSE(log.Has("Retrieving KPTI setting"));
		} else {
			EXPECT_FALSE(log.HasPrefix("Start synchronizing"));
		}
		EXPECT_TRUE(peer::Calls().empty());
		EXPECT_TRUE(peer::Messages().empty());
	}
}

// A role flag that is there but refused cannot tell the passive node: the
// sync fails before it asks anything, where an absent flag skips it.
TEST(SyncKPTI, RefusedRoleFlagFailsTheSync)
{
	using harness::Planted;
	const struct {
		const char *name;
		Planted what;
		harness::Planting how;
		gid_t group;
	} cases[] = {
		{"a second name", Planted::SecondName, {.other = "/tmp/role-elsewhere"}, 0},
		{"writable by another group", Planted::File, {.mode = 0664}, 1000},
		{"a link", Planted::Link, {.other = "/tmp/role-elsewhere"}, 0},
		{"a directory", Planted::Directory, {}, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ActiveNode();
		unlink("/tmp/.ha.not.running");
		rmdir("/tmp/ha_role_active");
		unlink("/tmp/ha_role_active");
		harness::WriteText("/tmp/role-elsewhere", "");
		ASSERT_NO_FATAL_FAILURE(harness::Plant("/tmp/ha_role_active", c.what, c.how));
		if (c.group) {
			ASSERT_EQ(chown("/tmp/ha_role_active", 0, c.group), 0);
		}
		unlink(peer::kCallLog);
		unlink(peer::kMessages);
		harness::LogCapture log("/dev/log");
		peer::FakePeer peer({peer::Answer::Regular, "{\"success\":true}"});
		EXPECT_EQ(RunAction(), 255);
		EXPECT_TRUE(log.Has("Failed to tell whether this node is active"));
		EXPECT_FALSE(log.HasPrefix("Start synchronizing"));
		EXPECT_TRUE(peer::Calls().empty());
		EXPECT_TRUE(peer::Messages().empty());
	}
	rmdir("/tmp/ha_role_active");
	unlink("/tmp/ha_role_active");
}

TEST(ReadAllFromPipe, WholeStreamIntoOneText)
{
	for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 3000u}) {
		SCOPED_TRACE(size);
		std::string data = harness::PseudoText(size, 7);
		harness::WriteText("/tmp/stream", data);
		FILE *fp = fopen("/tmp/stream", "r");
		ASSERT_NE(fp, nullptr);
		char *text = nullptr;
		EXPECT_EQ(UPDTReadAllFromPipe(fp, &text), static_cast<int>(size + 1));
		fclose(fp);
		ASSERT_NE(text, nullptr);
		EXPECT_EQ(std::string(text), data);
		free(text);
	}
}

TEST(ReadAllFromPipe, BadParameters)
{
	harness::WriteText("/tmp/stream", "x");
	FILE *fp = fopen("/tmp/stream", "r");
	ASSERT_NE(fp, nullptr);
	char held[] = "held";
	char *text = held;
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTReadAllFromPipe(fp, &text), 0);
	EXPECT_EQ(text, held);
	EXPECT_EQ(UPDTReadAllFromPipe(fp, nullptr), 0);
	EXPECT_EQ(UPDTReadAllFromPipe(nullptr, &text), 0);
	EXPECT_EQ(log.Entries().size(), 3u);
	EXPECT_TRUE(log.Has("Bad parameters"));
	fclose(fp);
}

TEST(FormatMessage, FitsOnlyBelowTheBufferSize)
{
	char buf[UPDT_PEER_MESSAGE_SIZE];
	EXPECT_EQ(UPDTFormatMessage(buf, sizeof(buf), "API_REQ %8d%s", 42, "x"), 17);
	EXPECT_STREQ(buf, "API_REQ       42x");
	std::string payload(511 - 16, 'p');
	EXPECT_EQ(UPDTFormatMessage(buf, sizeof(buf), "API_REQ %8d%s", 42, payload.c_str()), 511);
	EXPECT_EQ(strlen(buf), 511u);
	payload += 'p';
	EXPECT_EQ(UPDTFormatMessage(buf, sizeof(buf), "API_REQ %8d%s", 42, payload.c_str()), -1);
}

} // namespace
