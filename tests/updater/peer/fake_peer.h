// Stand-ins for the cluster's tools and for the passive node, shared by the
// cluster hook tests.
//
// Every stand-in appends one line to kCallLog: its name, then each argument in
// brackets ("rsync [--port=874] [-ltsRcp] ..."), so that a line end inside an
// argument shows. The answers come from files under /run/fake that a test
// writes. crm_node hands its arguments to the fake peer through a Unix socket:
// the client is this test program itself, started with --peer-send.
#ifndef TESTS_UPDATER_PEER_FAKE_PEER_H
#define TESTS_UPDATER_PEER_FAKE_PEER_H

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "sandbox.h"

namespace peer {

constexpr const char *kCallLog = "/run/calls.log";
constexpr const char *kSocket = "/run/peer.sock";
constexpr const char *kMessages = "/run/peer/messages"; // one message a line, as the peer got it
constexpr const char *kPeerTree = "/run/peer";          // what rsync pushed lands here
constexpr const char *kClientFlag = "--peer-send";

// The client: sends its arguments, NUL-separated, and waits for the peer's
// one-byte acknowledgement. Runs before main when started with kClientFlag.
__attribute__((constructor)) inline void SendIfClient()
{
	static char cmdline[8192];
	int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	ssize_t n = read(fd, cmdline, sizeof(cmdline));
	close(fd);
	if (n <= 0)
		return;
	size_t first = strnlen(cmdline, n) + 1;
	if (first >= static_cast<size_t>(n) || strcmp(cmdline + first, kClientFlag) != 0)
		return;
	size_t rest = first + strlen(kClientFlag) + 1;
	int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	strncpy(addr.sun_path, kSocket, sizeof(addr.sun_path) - 1);
	// No peer listening: the message is lost, as with a peer that is down.
	if (sock < 0 || connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
		_exit(0);
	if (rest < static_cast<size_t>(n) && write(sock, cmdline + rest, n - rest) < 0)
		_exit(1);
	shutdown(sock, SHUT_WR);
	char ack;
	_exit(read(sock, &ack, 1) == 1 ? 0 : 1);
}

inline std::string SelfPath()
{
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	return n > 0 ? std::string(self, n) : std::string();
}

// Logs the call; $1 is the stand-in's name.
inline std::string LogLine(const std::string &name)
{
	return "{ printf '%s' '" + name + "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> " +
	       std::string(kCallLog) + "\n";
}

// A stand-in that never ends: when /run/fake/stall holds its name, its first
// argument and when ("before" it answers, "after" it has), it waits for a
// child of its own that sleeps for ever (its pid in kStalled) and for a helper
// that does the same in a session of its own (its pid in kHelper).
constexpr const char *kStalled = "/run/fake/stalled";
constexpr const char *kHelper = "/run/fake/helper";

// Starts the helper in a session of its own, out of its starter's process group.
inline std::string HelperLine()
{
	return std::string("setsid sleep 1000000 >/dev/null 2>&1 & echo $! > ") + kHelper + "; ";
}

inline std::string StallLine(const std::string &name, const std::string &when)
{
	return "if [ \"$(cat /run/fake/stall 2>/dev/null)\" = \"" + name + " $1 " + when +
	       "\" ]; then sleep 1000000 & echo $! > " + kStalled + "; " + HelperLine() + "wait; fi\n";
}

// A stand-in that leaves the helper behind: when /run/fake/leave holds its name
// and its first argument, it starts the helper and goes on as ever.
inline std::string LeaveLine(const std::string &name)
{
	return "if [ \"$(cat /run/fake/leave 2>/dev/null)\" = \"" + name + " $1\" ]; then " + HelperLine() +
	       "fi\n";
}

// A slow stand-in: it answers only after the seconds in /run/fake/slow-<name>,
// or else in /run/fake/slow.
inline std::string SlowLine(const std::string &name)
{
	return "for f in /run/fake/slow-" + name +
	       " /run/fake/slow; do [ -f \"$f\" ] && { sleep \"$(cat \"$f\")\"; break; }; done\n";
}

constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
// Real seconds granted to a run whose child never ends: its deadlines, on a
// clock twenty times faster, end it well within (the longest, 180 s, in 9).
constexpr int kGuardSeconds = 60;

// Runs argv (argv[0] a path) with libfaketime preloaded on the clock faketime
// (this program's keeps real time): its exit status, or -2 when it had not
// ended within kGuardSeconds and was killed with its children.
inline int RunFastClock(const std::vector<std::string> &argv, const char *faketime)
{
	return harness::InChildWithin(kGuardSeconds, [&] {
		setenv("LD_PRELOAD", kFaketime, 1);
		setenv("FAKETIME", faketime, 1);
		// An instrumented program refuses a library preloaded ahead of its runtime.
		std::string asan = "verify_asan_link_order=0";
		if (const char *v = getenv("ASAN_OPTIONS"); v && *v)
			asan = std::string(v) + ":" + asan;
		setenv("ASAN_OPTIONS", asan.c_str(), 1);
		int null = open("/dev/null", O_RDWR);
		dup2(null, 1);
		dup2(null, 2);
		std::vector<char *> a;
		for (const auto &s : argv)
			a.push_back(const_cast<char *>(s.c_str()));
		a.push_back(nullptr);
		execv(a[0], a.data());
		return 127;
	});
}

// Waits up to kGuardSeconds (real ones: raw system calls, which a preloaded
// clock does not shorten) for the child a stalled stand-in started to end;
// true when it has, or was gone already. False when no stand-in stalled.
inline bool StalledEnded()
{
	int pid = atoi(harness::ReadText(kStalled).c_str());
	if (pid <= 0)
		return false;
	int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	if (pidfd < 0)
		return errno == ESRCH;
	struct pollfd p = {pidfd, POLLIN, 0};
	struct timespec limit = {kGuardSeconds, 0};
	bool ended = syscall(SYS_ppoll, &p, 1, &limit, nullptr, 0) == 1;
	close(pidfd);
	return ended;
}

// True when the helper a stand-in started is no process any more (ended and
// reaped): nothing waits for it here, it must be gone by now. False while it
// runs, or when no helper was started.
inline bool HelperGone()
{
	int pid = atoi(harness::ReadText(kHelper).c_str());
	return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// The cluster tool: --status, --remote-name and --remote-drbdip answer the
// bytes of /run/fake/status, remote-name and drbdip.
inline std::string QuorhaScript(const std::string &name = "quorha")
{
	return "#!/bin/sh\n" + LogLine(name) + SlowLine(name) + StallLine(name, "before") +
	       LeaveLine(name) +
	       "case \"$1\" in\n"
	       "--status) cat /run/fake/status ;;\n"
	       "--remote-name) cat /run/fake/remote-name ;;\n"
	       "--remote-drbdip) cat /run/fake/drbdip ;;\n"
	       "esac\n" +
	       StallLine(name, "after") + "exit 0\n";
}

// rsync: pushes the handler (the argument before the target) into the peer
// tree; exits with the number in /run/fake/rsync-exit, 0 without it.
inline std::string RsyncScript()
{
	return "#!/bin/sh\n" + LogLine("rsync") + SlowLine("rsync") + StallLine("rsync", "before") +
	       LeaveLine("rsync") +
	       "for a; do source=\"$target\"; target=\"$a\"; done\n"
	       "mkdir -p /run/peer && cp -- \"$source\" /run/peer/handle_ais.sh\n"
	       "[ -f /run/fake/rsync-exit ] && exit \"$(cat /run/fake/rsync-exit)\"\n"
	       "exit 0\n";
}

// crm_node: a patch-check answer ("-fIlE-:path") is kept as /run/peer/answer
// before its sender removes it; every message goes to the peer. With
// /run/fake/crm_node-exit it exits with that number and sends nothing.
inline std::string CrmNodeScript(const std::string &self, const std::string &name = "crm_node")
{
	return "#!/bin/sh\n" + LogLine(name) + SlowLine(name) + StallLine(name, "before") +
	       LeaveLine(name) +
	       "[ -f /run/fake/crm_node-exit ] && exit \"$(cat /run/fake/crm_node-exit)\"\n"
	       "case \"$2\" in --mesg=-fIlE-:*) cp -- \"${2#--mesg=-fIlE-:}\" /run/peer/answer ;; esac\n"
	       "exec '" + self + "' " + kClientFlag + " \"$@\"\n";
}

// The web-API tool: the status call answers /run/fake/webapi-status, any other
// call /run/fake/webapi-get.
inline std::string WebApiScript()
{
	return "#!/bin/sh\n" + LogLine("quorwebapi") + SlowLine("quorwebapi") + StallLine("quorwebapi", "before") +
	       "case \"$*\" in\n"
	       "*method=status*) cat /run/fake/webapi-status ;;\n"
	       "*) cat /run/fake/webapi-get ;;\n"
	       "esac\n";
}

// Every cluster stand-in at its fixed paths. The cluster package's copies log
// under their own names, so that a call shows which copy ran.
inline void AddClusterTools(harness::Sandbox &box)
{
	std::string self = SelfPath();
	box.AddTool("/usr/quor/quorha/sbin/quorha", QuorhaScript());
	box.AddTool("/var/packages/Pairguard/target/sbin/quorha", QuorhaScript("pkg-quorha"));
	box.AddTool("/usr/local/bin/quorha", QuorhaScript("local-quorha"));
	box.AddTool("/usr/bin/rsync", RsyncScript());
	// /bin/crm_node is the same file where /bin links into /usr.
	box.AddTool("/usr/bin/crm_node", CrmNodeScript(self));
	box.AddTool("/usr/local/bin/crm_node", CrmNodeScript(self, "local-crm_node"));
	box.AddTool("/usr/quor/bin/quorwebapi", WebApiScript());
}

// The calls of the stand-ins so far, one a line.
inline std::vector<std::string> Calls()
{
	return harness::SplitLines(harness::ReadText(kCallLog));
}

inline std::vector<std::string> Messages()
{
	return harness::SplitLines(harness::ReadText(kMessages));
}

// How the peer answers a web-API request.
struct Answer {
	enum Kind { None, Regular, Symlink, SecondName } kind = None;
	std::string text;   // Regular: the file's bytes; Symlink, SecondName: the bytes of the other file
	mode_t mode = 0644; // Regular
};

// The passive node: a child process that takes each crm_node call from the
// socket, records the message and, for "API_REQ ", leaves the answer at
// /tmp/ha/ha.webapi.return.<pid of the message> as answer says.
class FakePeer {
public:
	explicit FakePeer(Answer answer) : answer_(std::move(answer))
	{
		mkdir(kPeerTree, 0755);
		unlink(kSocket);
		listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		struct sockaddr_un addr = {};
		addr.sun_family = AF_UNIX;
		strncpy(addr.sun_path, kSocket, sizeof(addr.sun_path) - 1);
		// Listening before the fork: no client can come too early.
		if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
		    listen(listen_, 8) != 0)
			return;
		pid_ = fork();
		if (pid_ == 0)
			Serve();
	}
	~FakePeer()
	{
		if (pid_ > 0) {
			kill(pid_, SIGTERM);
			waitpid(pid_, nullptr, 0);
		}
		if (listen_ >= 0)
			close(listen_);
		unlink(kSocket);
	}
	FakePeer(const FakePeer &) = delete;
	FakePeer &operator=(const FakePeer &) = delete;

	bool Running() const { return pid_ > 0; }

private:
	[[noreturn]] void Serve()
	{
		for (;;) {
			int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
			if (c < 0) {
				if (errno == EINTR)
					continue;
				_exit(1);
			}
			std::string in;
			char buf[1024];
			for (ssize_t n; (n = read(c, buf, sizeof(buf))) > 0;)
				in.append(buf, n);
			Handle(in);
			ssize_t ignored = write(c, "k", 1);
			(void)ignored;
			close(c);
		}
	}

	void Handle(const std::string &in)
	{
		std::vector<std::string> args;
		for (size_t pos = 0; pos < in.size();) {
			size_t end = in.find('\0', pos);
			if (end == std::string::npos)
				end = in.size();
			args.push_back(in.substr(pos, end - pos));
			pos = end + 1;
		}
		std::string message;
		for (size_t i = 0; i < args.size(); ++i) {
			if (args[i] == "--mesg" && i + 1 < args.size())
				message = args[i + 1];
			else if (args[i].rfind("--mesg=", 0) == 0)
				message = args[i].substr(7);
		}
		FILE *log = fopen(kMessages, "a");
		if (log) {
			fprintf(log, "%s\n", message.c_str());
			fclose(log);
		}
		if (message.rfind("API_REQ ", 0) != 0 || message.size() < 16 || answer_.kind == Answer::None)
			return;
		std::string path = "/tmp/ha/ha.webapi.return." + std::to_string(atoi(message.substr(8, 8).c_str()));
		std::string scratch = "/tmp/ha/.peer-answer";
		unlink(scratch.c_str());
		if (answer_.kind == Answer::Regular) {
			harness::WriteText(scratch, answer_.text, answer_.mode);
		} else if (answer_.kind == Answer::SecondName) {
			unlink("/tmp/ha/.peer-elsewhere.json");
			harness::WriteText("/tmp/ha/.peer-elsewhere.json", answer_.text);
			link("/tmp/ha/.peer-elsewhere.json", scratch.c_str());
		} else {
			harness::WriteText("/run/peer/elsewhere.json", answer_.text);
			symlink("/run/peer/elsewhere.json", scratch.c_str());
		}
		rename(scratch.c_str(), path.c_str());
	}

	Answer answer_;
	int listen_ = -1;
	pid_t pid_ = -1;
};

// Runs argv (argv[0] a path) and waits: its exit status, or 128 + signal.
inline int Run(const std::vector<std::string> &argv)
{
	std::vector<char *> a;
	for (const auto &s : argv)
		a.push_back(const_cast<char *>(s.c_str()));
	a.push_back(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 1);
		dup2(null, 2);
		execv(a[0], a.data());
		_exit(127);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace peer

#endif
