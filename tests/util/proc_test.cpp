/*
 * Exercises the qlibc process helpers: the program runners QLIBCExecl, QLIBCExec and QLIBCExecv,
 * the child set-up flags of QLIBCProcForkEx, the interrupted-call wrappers, the pid-file helpers
 * and the process search. Most tests walk a table of cases under SCOPED_TRACE, clear the recorded
 * error first and compare QLIBCErrorGet afterwards. Checks that must hold inside a forked child go
 * through CheckInChild, which turns a predicate into an exit code the parent reads back. The tests
 * change process-wide state (SIGCHLD disposition, PATH, cwd, nice value, descriptors,
 * /etc/passwd), and each restores what later tests rely on before it returns.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "qlibc/lock.h"
#include "qlibc/proc.h"
#include "signals.h"

// Read by Environment() to list the variables a forked child was left with.
extern char **environ;

namespace {

// Resets the recorded error so that each case's QLIBCErrorGet reflects only the call under test.
void ClearError()
{
	QLIBCErrorSet(QLIBC_ERR_NONE, nullptr, 0);
}

// Returns a symbolic link's target, or an empty string when readlink fails.
std::string LinkOf(const std::string &path)
{
	// At most 255 bytes are read, so longer targets come back cut short; readlink adds no
	// terminator, so the string is built from the returned length.
	char buf[256];
	ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
	return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Waits (without a time limit of its own) until pred holds; ctest bounds the run.
void WaitFor(const std::function<bool()> &pred)
{
	// Polls every 10 ms.
	while (!pred())
		usleep(10000);
}

// Returns the child's exit code, or -1 when it ended by a signal.
int WaitExit(pid_t pid)
{
	int status = 0;
	// Only EINTR is retried; any other waitpid failure leaves status at 0, which reads as exit
	// code 0.
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks with QLIBCProcForkEx (flags) and evaluates check in the child: 1 when it
// holds there, 0 when not, -1 when the child ended otherwise.
int CheckInChild(int flags, const std::function<bool()> &check)
{
	// The child sees 0 here and runs the check.
	int pid = QLIBCProcForkEx(flags);
	// _exit keeps the child from running the test framework's exit handlers or flushing stdio
	// buffers it shares with the parent.
	if (pid == 0)
		_exit(check() ? 0 : 1);
	// A failed fork counts as "ended otherwise".
	if (pid < 0)
		return -1;
	int code = WaitExit(pid);
	// Exit 0 maps to 1, exit 1 to 0, and any other code or a signal death to -1.
	return code == 0 ? 1 : code == 1 ? 0 : -1;
}

// ----------------------------------------------------------------------------
// Program runners: exit statuses.

struct StatusCase {
	const char *name;
	const char *path;
	int flags;
	// RunExecl copies these into four fixed slots, so a fifth would not fit.
	std::vector<const char *> args; // at most four
	// Expected return value of the runner.
	int result;
	// Expected QLIBCErrorGet after the call.
	int error;
};

// Copies the arguments into four slots padded with nullptr, so the list the runner sees ends at
// the first unused slot: {"-c", "exit 0"} becomes "-c", "exit 0", NULL, NULL, NULL.
int RunExecl(const StatusCase &c)
{
	const char *a[4] = {nullptr, nullptr, nullptr, nullptr};
	for (size_t i = 0; i < c.args.size(); ++i)
		a[i] = c.args[i];
	// The final null pointer is cast because a variadic argument list needs a pointer-typed
	// terminator.
	return QLIBCExecl(c.path, c.flags, a[0], a[1], a[2], a[3], static_cast<const char *>(nullptr));
}

TEST(ProcExecl, ExitStatuses)
{
	// A missing program gives 255 with no error recorded; a signal death gives -1 with
	// QLIBC_ERR_EXEC; a detached run returns 0 at once though the script exits 3. "exit $1" with
	// "zero" as $0 and "5" as $1 yields 5.
	const StatusCase cases[] = {
		{"exit 0", "/bin/sh", QLIBC_PROC_FORK_DEFAULT, {"-c", "exit 0"}, 0, 0},
		{"exit 3", "/bin/sh", QLIBC_PROC_FORK_DEFAULT, {"-c", "exit 3"}, 3, 0},
		{"exit 255 is a status", "/bin/sh", QLIBC_PROC_FORK_DEFAULT, {"-c", "exit 255"}, 255, 0},
		{"no arguments at all", "/bin/true", QLIBC_PROC_FORK_DEFAULT, {}, 0, 0},
		{"arguments reach the program", "/bin/sh", 0, {"-c", "exit $1", "zero", "5"}, 5, 0},
		{"missing program", "/nonexistent/prog", QLIBC_PROC_FORK_DEFAULT, {"-c", "exit 3"}, 255, 0},
		{"killed by a signal", "/bin/sh", QLIBC_PROC_FORK_DEFAULT, {"-c", "kill -KILL $$"}, -1,
		 QLIBC_ERR_EXEC},
		{"terminated by SIGTERM", "/bin/sh", 0, {"-c", "kill -TERM $$"}, -1, QLIBC_ERR_EXEC},
		{"detached returns at once", "/bin/sh", QLIBC_PROC_FORK_DETACH | QLIBC_PROC_FORK_NULL_STDIO,
		 {"-c", "exit 3"}, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearError();
		EXPECT_EQ(RunExecl(c), c.result);
		EXPECT_EQ(QLIBCErrorGet(), c.error);
	}
}

// QLIBCExec takes exactly four argument slots; the first NULL ends the list and anything after it
// is dropped.
TEST(ProcExec, FirstNullEndsTheArguments)
{
	// With "-c" "exit $#" "zero" "one", $0 is "zero" and $# counts only "one", giving 1; without
	// "one" it gives 0; a NULL in the third slot means "ignored" never reaches the shell.
	struct {
		const char *name;
		const char *a1, *a2, *a3, *a4;
		int result;
	} cases[] = {
		{"all four", "-c", "exit $#", "zero", "one", 1},
		{"three", "-c", "exit $#", "zero", nullptr, 0},
		{"NULL in the middle", "-c", "exit 7", nullptr, "ignored", 7},
		{"status", "-c", "exit 3", nullptr, nullptr, 3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(QLIBCExec("/bin/sh", c.a1, c.a2, c.a3, c.a4), c.result);
	}
}

// The third argument 1 makes QLIBCExecv wait and return the program's status, as QLIBCExecl does.
TEST(ProcExecv, WaitedStatuses)
{
	struct {
		const char *name;
		const char *path;
		std::vector<const char *> argv;
		int result;
	} cases[] = {
		{"exit 3", "/bin/sh", {"sh", "-c", "exit 3"}, 3},
		{"exit 0", "/bin/sh", {"sh", "-c", "exit 0"}, 0},
		{"missing program", "/nonexistent/prog", {"prog"}, 255},
		{"killed by a signal", "/bin/sh", {"sh", "-c", "kill -KILL $$"}, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearError();
		std::vector<char *> argv;
		for (const char *a : c.argv)
			argv.push_back(const_cast<char *>(a));
		// The runner expects a NULL-terminated vector, so one is appended after the case's
		// strings.
		argv.push_back(nullptr);
		EXPECT_EQ(QLIBCExecv(c.path, argv.data(), 1), c.result);
		// Nothing is recorded beyond a failed fork.
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NONE);
	}
}

// The account a program file's owner maps to runs the program under flag 0x100.
TEST(ProcExecl, CredentialsOfTheProgramOwner)
{
	// The program owner's uid is looked up in these files; 1234 has an entry, 4321 has none.
	harness::WriteText("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
					  "worker:x:1234:1234:worker:/tmp:/bin/sh\n");
	harness::WriteText("/etc/group", "root:x:0:\nworker:x:1234:\n");
	// The script runs as uid 1234 and must be able to write into /tmp/cred; chmod after mkdir sets
	// the bits whatever the umask removed.
	ASSERT_EQ(chmod("/tmp", 01777), 0);
	ASSERT_EQ(mkdir("/tmp/cred", 0777), 0);
	ASSERT_EQ(chmod("/tmp/cred", 0777), 0);
	const char *script = "#!/bin/sh\nid -u > /tmp/cred/uid\nid -g > /tmp/cred/gid\n";
	harness::WriteText("/tmp/cred/known.sh", script, 0755);
	ASSERT_EQ(chown("/tmp/cred/known.sh", 1234, 1234), 0);
	harness::WriteText("/tmp/cred/unknown.sh", script, 0755);
	ASSERT_EQ(chown("/tmp/cred/unknown.sh", 4321, 4321), 0);

	// Runs as the owner's account, so the files hold 1234.
	EXPECT_EQ(QLIBCExecl("/tmp/cred/known.sh", QLIBC_PROC_FORK_DEFAULT | QLIBC_PROC_FORK_RESET_CRED,
			     static_cast<const char *>(nullptr)),
		  0);
	EXPECT_EQ(harness::ReadText("/tmp/cred/uid"), "1234\n");
	EXPECT_EQ(harness::ReadText("/tmp/cred/gid"), "1234\n");

	// An owner without an account: the child never reaches exec.
	unlink("/tmp/cred/uid");
	// The failure in the child shows as status 255, the same code as a missing program.
	EXPECT_EQ(QLIBCExecl("/tmp/cred/unknown.sh", QLIBC_PROC_FORK_DEFAULT | QLIBC_PROC_FORK_RESET_CRED,
			     static_cast<const char *>(nullptr)),
		  255);
	// The file was removed just before, so its absence shows the script never ran.
	EXPECT_EQ(access("/tmp/cred/uid", F_OK), -1);

	// Without the flag the program runs as the caller.
	EXPECT_EQ(QLIBCExecl("/tmp/cred/unknown.sh", QLIBC_PROC_FORK_DEFAULT, static_cast<const char *>(nullptr)), 0);
	// The caller is root, so without the flag the script reports uid 0.
	EXPECT_EQ(harness::ReadText("/tmp/cred/uid"), "0\n");
}

// ----------------------------------------------------------------------------
// SIGCHLD: the runners see real statuses whatever the caller set, and give the
// caller's setting back.

void OnChild(int) {}

// SIG_IGN and SA_NOCLDWAIT each make the kernel discard children's exit statuses, so every runner
// must undo them while it waits and restore them afterwards; the handler case also checks that
// SA_RESTART survives.
const harness::Disposition kSigchldCases[] = {
	{"default", SIG_DFL, 0, false},
	{"ignored", SIG_IGN, 0, false},
	{"ignored since exec", SIG_IGN, 0, true},
	{"default with SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT, false},
	{"ignored with SA_NOCLDWAIT", SIG_IGN, SA_NOCLDWAIT, false},
	{"handler with SA_NOCLDWAIT", OnChild, SA_NOCLDWAIT | SA_RESTART, false},
};

// Every runner is called under each SIGCHLD setting; the statuses must match the ones seen with
// the default.
TEST(ProcExecl, StatusesWhateverSigchldSays)
{
	char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 3"),
			      nullptr};
	for (const auto &c : kSigchldCases) {
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(harness::SetDisposition(SIGCHLD, c));

		ClearError();
		EXPECT_EQ(QLIBCExecl("/bin/sh", QLIBC_PROC_FORK_DEFAULT, "-c", "exit 3", static_cast<const char *>(nullptr)),
			  3);
		EXPECT_EQ(QLIBCExecl("/nonexistent/prog", 0, static_cast<const char *>(nullptr)), 255);
		EXPECT_EQ(QLIBCExecl("/bin/sh", 0, "-c", "kill -KILL $$", static_cast<const char *>(nullptr)), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_EXEC);
		EXPECT_EQ(QLIBCExecv("/bin/sh", argv, 1), 3);
		// Without waiting, QLIBCExecv returns 0 even though the script exits 3.
		EXPECT_EQ(QLIBCExecv("/bin/sh", argv, 0), 0);

		struct sigaction after {};
		ASSERT_EQ(sigaction(SIGCHLD, nullptr, &after), 0);
		EXPECT_EQ(after.sa_handler, c.handler);
		// Both flags are masked because the handler case sets SA_RESTART as well as SA_NOCLDWAIT.
		EXPECT_EQ(after.sa_flags & (SA_NOCLDWAIT | SA_RESTART), c.flags);
	}
	// Puts SIGCHLD back to default so later tests start from a known setting.
	signal(SIGCHLD, SIG_DFL);
}

// The program starts with SIGCHLD at its default whatever the caller set: an
// ignored SIGCHLD would survive its exec and cost it its own children's statuses.
TEST(ProcExecl, ProgramStartsWithSigchldAtDefault)
{
	// sed writes the program's own ignored-signal mask; it leaves SIGCHLD as it finds it.
	const char *script = "s/^SigIgn:[[:space:]]*//w /tmp/sigign";
	// sed is started with -n and the script, so it prints nothing and writes only the SigIgn value
	// of its own status file.
	char *const argv[] = {const_cast<char *>("sed"), const_cast<char *>("-n"), const_cast<char *>(script),
			      const_cast<char *>("/proc/self/status"), nullptr};
	const struct {
		const char *name;
		int (*run)(char *const *argv);
	} runners[] = {
		{"QLIBCExecl",
		 [](char *const *a) {
			 // QLIBCExecl gets the three arguments after argv[0]; QLIBCExecv gets the whole vector
			 // with "sed" as argv[0].
			 return QLIBCExecl("/bin/sed", 0, a[1], a[2], a[3], static_cast<const char *>(nullptr));
		 }},
		{"QLIBCExecv", [](char *const *a) { return QLIBCExecv("/bin/sed", a, 1); }},
	};
	for (const auto &r : runners) {
		for (const auto &c : kSigchldCases) {
			SCOPED_TRACE(std::string(r.name) + ": " + c.name);
			ASSERT_TRUE(harness::SetDisposition(SIGCHLD, c));
			// Removed first so a file left by an earlier case cannot satisfy the check.
			unlink("/tmp/sigign");
			EXPECT_EQ(r.run(argv), 0);
			// SigIgn is a hex mask with bit n-1 for signal n; with SIGCHLD 17, an ignored SIGCHLD
			// would set bit 16 (0x10000).
			unsigned long long mask = strtoull(harness::ReadText("/tmp/sigign").c_str(), nullptr, 16);
			EXPECT_EQ((mask >> (SIGCHLD - 1)) & 1, 0u);
		}
	}
	signal(SIGCHLD, SIG_DFL);
}

// ----------------------------------------------------------------------------
// What each flag does in the child.

bool OnlyStdioOpen()
{
	// True only when exactly descriptors 0, 1 and 2 are open.
	std::vector<std::string> fds;
	DIR *dir = opendir("/proc/self/fd");
	if (!dir)
		return false;
	while (dirent *e = readdir(dir)) {
		// Skips "." and ".." and the descriptor opendir itself holds for the listing.
		if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(dir))
			fds.emplace_back(e->d_name);
	}
	closedir(dir);
	// readdir order is unspecified, so the names are sorted before comparing.
	std::sort(fds.begin(), fds.end());
	return fds == std::vector<std::string>{"0", "1", "2"};
}

bool StdioOnDevNull()
{
	for (int fd = 0; fd <= 2; ++fd) {
		if (LinkOf("/proc/self/fd/" + std::to_string(fd)) != "/dev/null")
			return false;
	}
	return true;
}

// environ may be null once the environment has been cleared, so the loop checks it before reading.
std::vector<std::string> Environment()
{
	std::vector<std::string> env;
	for (char **e = environ; e && *e; ++e)
		env.emplace_back(*e);
	return env;
}

TEST(ProcForkEx, FlagsPrepareTheChild)
{
	// Saved so the real PATH can be restored after the cases set or unset it.
	const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
	// Descriptors at 50 and at the last allowed number show that closing reaches the top of the
	// range, not just a low bound; the limit above 60 keeps the two distinct.
	const long limit = sysconf(_SC_OPEN_MAX);
	ASSERT_GT(limit, 60);
	const int highFd = static_cast<int>(limit - 1);
	ASSERT_EQ(dup2(0, 50), 50);
	ASSERT_EQ(dup2(0, highFd), highFd);
	// The cwd /tmp and nice value 5 are the baseline that the 0 cases must keep and the flags must
	// change.
	ASSERT_EQ(chdir("/tmp"), 0);
	ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);

	auto envOnlyPath = [] { return Environment() == std::vector<std::string>{"PATH=/x:/y"}; };
	auto envEmpty = [] { return Environment().empty(); };
	auto fdsOpen = [highFd] { return fcntl(50, F_GETFD) >= 0 && fcntl(highFd, F_GETFD) >= 0; };
	auto fdsClosed = [highFd] { return fcntl(50, F_GETFD) < 0 && fcntl(highFd, F_GETFD) < 0; };
	auto cwdRoot = [] { return LinkOf("/proc/self/cwd") == "/"; };
	auto cwdTmp = [] { return LinkOf("/proc/self/cwd") == "/tmp"; };
	auto ownSession = [] { return getsid(0) == getpid(); };
	auto nice0 = [] {
		// errno is cleared and checked after getpriority, the usual way to tell a failure from a
		// real value.
		errno = 0;
		return getpriority(PRIO_PROCESS, 0) == 0 && errno == 0;
	};
	auto nice5 = [] { return getpriority(PRIO_PROCESS, 0) == 5; };
	struct {
		const char *name;
		int flags;
		const char *path; // PATH in the parent; NULL: unset
		std::function<bool()> check;
	} cases[] = {
		{"0x08 keeps only PATH", QLIBC_PROC_FORK_CLEAR_ENV, "/x:/y", envOnlyPath},
		{"0x08 without PATH leaves nothing", QLIBC_PROC_FORK_CLEAR_ENV, nullptr, envEmpty},
		{"0 keeps the environment", 0, "/x:/y", [] { return getenv("FOO") != nullptr; }},
		{"0x04 closes 3 up to the limit", QLIBC_PROC_FORK_CLOSE_FDS, "/x:/y", fdsClosed},
		{"0x01|0x04 leaves only stdio, on /dev/null", QLIBC_PROC_FORK_CLOSE_FDS | QLIBC_PROC_FORK_NULL_STDIO,
		 "/x:/y", [] { return OnlyStdioOpen() && StdioOnDevNull(); }},
		{"default set keeps descriptors", QLIBC_PROC_FORK_DEFAULT, "/x:/y", fdsOpen},
		{"0x01 puts stdio on /dev/null", QLIBC_PROC_FORK_NULL_STDIO, "/x:/y", StdioOnDevNull},
		{"0x10 enters /", QLIBC_PROC_FORK_CHDIR_ROOT, "/x:/y", cwdRoot},
		{"0 stays in the cwd", 0, "/x:/y", cwdTmp},
		{"0x20 starts a session", QLIBC_PROC_FORK_SETSID, "/x:/y", ownSession},
		{"0 keeps the session", 0, "/x:/y", [&] { return !ownSession(); }},
		{"0x80 resets nice", QLIBC_PROC_FORK_RESET_NICE, "/x:/y", nice0},
		{"0 keeps nice", 0, "/x:/y", nice5},
		{"default set", QLIBC_PROC_FORK_DEFAULT, "/x:/y",
		 [&] { return envOnlyPath() && StdioOnDevNull() && cwdRoot() && ownSession() && nice0(); }},
	};
	// FOO is set before every case so that clearing the environment can be observed; PATH is set
	// or unset as the case says.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		setenv("FOO", "bar", 1);
		if (c.path)
			setenv("PATH", c.path, 1);
		else
			unsetenv("PATH");
		EXPECT_EQ(CheckInChild(c.flags, c.check), 1);
	}
	// Restores PATH, removes FOO and resets nice and the extra descriptors for later tests.
	setenv("PATH", savedPath.c_str(), 1);
	unsetenv("FOO");
	setpriority(PRIO_PROCESS, 0, 0);
	close(50);
	close(highFd);
}

// The child lets go of the thread's lock files without releasing the parent's locks.
TEST(ProcForkEx, LockFilesClosedButStillHeld)
{
	ASSERT_EQ(mkdir("/run/quorsdk", 0755), 0);
	ASSERT_EQ(mkdir(QLIBC_FILE_LOCK_DIR, 0755), 0);
	// Takes the host lock; the table walk below finds the stream the library opened for it to
	// learn its descriptor.
	ASSERT_EQ(QLIBCFileLock(QLIBC_FILE_LOCK_HOST | QLIBC_FILE_LOCK_EXCLUSIVE, 0), 0);
	int lockFd = -1;
	// The table ends at the first entry whose bit is 0.
	for (QLIBCFileLockEntry *e = QLIBCFileLockTableGet(); e->bit; ++e) {
		if (e->bit == QLIBC_FILE_LOCK_HOST && e->stream)
			lockFd = fileno(e->stream);
	}
	ASSERT_GE(lockFd, 0);

	// Both flags must drop the lock streams in the child.
	for (int flags : {QLIBC_PROC_FORK_CLOSE_LOCKS, QLIBC_PROC_FORK_CLOSE_FDS}) {
		SCOPED_TRACE(flags);
		EXPECT_EQ(CheckInChild(flags,
				       [lockFd] {
					       // In the child every entry must have no stream and a zero ref_count,
					       // and the lock's descriptor must be closed.
					       for (QLIBCFileLockEntry *e = QLIBCFileLockTableGet(); e->bit; ++e) {
						       if (e->stream || e->ref_count)
							       return false;
					       }
					       return fcntl(lockFd, F_GETFD) < 0;
				       }),
			  1);
		// Another open file of the lock cannot take it: the parent still holds it.
		int other = open(QLIBC_FILE_LOCK_DIR "/lock_host", O_RDONLY);
		ASSERT_GE(other, 0);
		// flock locks belong to the open file description, which the parent still holds, so the
		// child's close does not release it and this try fails.
		EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
		close(other);
	}
	// Released so later tests can take the host lock.
	EXPECT_EQ(QLIBCFileUnlock(QLIBC_FILE_LOCK_HOST), 0);
}

TEST(ProcForkEx, DetachedGrandchildGoesOn)
{
	unlink("/tmp/grandchild");
	// The grandchild sees 0 and the caller 1.
	int r = QLIBCProcForkEx(QLIBC_PROC_FORK_DETACH);
	if (r == 0) {
		// Written under another name and renamed, so the waiting parent never reads a half-written
		// file.
		harness::WriteText("/tmp/grandchild.part", std::to_string(getppid()));
		rename("/tmp/grandchild.part", "/tmp/grandchild");
		_exit(0);
	}
	EXPECT_EQ(r, 1);
	WaitFor([] { return access("/tmp/grandchild", F_OK) == 0; });
	// The intermediate process is gone: the grandchild is not ours.
	EXPECT_NE(harness::ReadText("/tmp/grandchild"), std::to_string(getpid()));
	// ECHILD shows no child is left to reap: the intermediate process has already been waited for.
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
	EXPECT_EQ(errno, ECHILD);
}

TEST(ProcFork, ChildHasStdioOnDevNull)
{
	// The child checks its own streams and reports the result through its exit code.
	pid_t pid = QLIBCProcFork();
	if (pid == 0)
		_exit(StdioOnDevNull() ? 0 : 1);
	ASSERT_GT(pid, 0);
	EXPECT_EQ(WaitExit(pid), 0);
}

// QLIBCExecv without waiting: 0 at once; the program runs on in a process of its
// own with its streams on /dev/null.
TEST(ProcExecv, DetachedProgramKeepsRunning)
{
	// The argument also forms the command line the search below waits for, so only this sleeper
	// matches.
	char *const argv[] = {const_cast<char *>("sleep"), const_cast<char *>("7919"), nullptr};
	ASSERT_EQ(QLIBCExecv("/bin/sleep", argv, 0), 0);
	int pid = 0;
	// With a maximum of 1 the search stops at the first match and stores its pid.
	WaitFor([&] { return QLIBCProcPs("sleep 7919", &pid, 1) == 1; });
	std::string dir = "/proc/" + std::to_string(pid);
	for (int fd = 0; fd <= 2; ++fd)
		EXPECT_EQ(LinkOf(dir + "/fd/" + std::to_string(fd)), "/dev/null");
	EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1); // not our child
	// Killed so it does not outlive the test.
	EXPECT_EQ(kill(pid, SIGKILL), 0);
}

// ----------------------------------------------------------------------------
// Interrupted-call wrappers.

TEST(ProcWrappers, BadParameters)
{
	// Each case must be refused and record QLIBC_ERR_BAD_PARAMETERS; a zero length is refused like
	// a negative one.
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	FILE *fp = fdopen(p[0], "r");
	char buf[8];
	struct {
		const char *name;
		std::function<bool()> refused;
	} cases[] = {
		{"fgets NULL buffer", [&] { return QLIBCProcFgets(nullptr, 8, fp) == nullptr; }},
		{"fgets NULL stream", [&] { return QLIBCProcFgets(buf, 8, nullptr) == nullptr; }},
		{"fgets len 0", [&] { return QLIBCProcFgets(buf, 0, fp) == nullptr; }},
		{"read negative fd", [&] { return QLIBCProcRead(-1, buf, 8) == -1; }},
		{"read NULL buffer", [&] { return QLIBCProcRead(p[0], nullptr, 8) == -1; }},
		{"read len 0", [&] { return QLIBCProcRead(p[0], buf, 0) == -1; }},
		{"read negative len", [&] { return QLIBCProcRead(p[0], buf, -1) == -1; }},
		{"write negative fd", [&] { return QLIBCProcWrite(-1, buf, 8) == -1; }},
		{"write NULL buffer", [&] { return QLIBCProcWrite(p[1], nullptr, 8) == -1; }},
		{"write len 0", [&] { return QLIBCProcWrite(p[1], buf, 0) == -1; }},
		{"write negative len", [&] { return QLIBCProcWrite(p[1], buf, -1) == -1; }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearError();
		EXPECT_TRUE(c.refused());
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}
	// fclose also closes p[0], which fdopen handed to the stream.
	fclose(fp);
	close(p[1]);
}

TEST(ProcWrappers, PassResultsAndKeepErrno)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	// A sentinel that shows whether the wrapper left errno as the caller set it.
	errno = 1234;
	EXPECT_EQ(QLIBCProcWrite(p[1], "ab\n", 3), 3);
	EXPECT_EQ(errno, 1234);
	FILE *fp = fdopen(p[0], "r");
	char buf[8] = {};
	EXPECT_EQ(QLIBCProcFgets(buf, sizeof(buf), fp), buf);
	EXPECT_STREQ(buf, "ab\n");
	close(p[1]);
	// With the write end closed and the line consumed, fgets reaches end of file.
	EXPECT_EQ(QLIBCProcFgets(buf, sizeof(buf), fp), nullptr); // end of file
	// This closes p[0], so the read that follows fails on a closed descriptor.
	fclose(fp);
	// A failing call leaves errno as it was.
	errno = 1234;
	EXPECT_EQ(QLIBCProcRead(p[0], buf, 1), -1); // closed descriptor
	EXPECT_EQ(errno, 1234);
}

// Atomic because the signal handler increments it while the signaller thread reads it.
std::atomic<int> gInterrupts{0};
void OnInterrupt(int)
{
	++gInterrupts;
}

// Whether a thread of this process sleeps in read(2): only then does a signal
// interrupt the read rather than whatever else the thread may wait for.
bool BlockedInRead(pid_t tid)
{
	// "<number> <arguments>..." for a thread asleep in a call, "running" otherwise.
	const std::string call = harness::ReadText("/proc/self/task/" + std::to_string(tid) + "/syscall");
	// The call number must be followed by a blank, so a read number that is a prefix of a longer
	// number does not match.
	return call.rfind(std::to_string(SYS_read) + " ", 0) == 0;
}

// The reader is interrupted each time it sleeps in read; after `signals` interrupts
// a line is written, so it gets data on the next call if it makes one. fgets and
// read share the retrying.
TEST(ProcRead, RetriesInterruptedReadsThreeCallsInAll)
{
	// Zero-initialised, so SA_RESTART is clear and an interrupted read returns EINTR to the
	// wrapper.
	struct sigaction act {};
	act.sa_handler = OnInterrupt; // no SA_RESTART: read returns EINTR
	sigemptyset(&act.sa_mask);
	ASSERT_EQ(sigaction(SIGUSR1, &act, nullptr), 0);
	// Whether the wrapper delivered data.
	auto viaRead = [](int fd) {
		char buf[4];
		// True only when both bytes of "x\n" come back.
		return QLIBCProcRead(fd, buf, sizeof(buf)) == 2;
	};
	auto viaFgets = [](int fd) {
		// A duplicate is wrapped so that fclose leaves the pipe's read end open for the check
		// after a failed case.
		FILE *fp = fdopen(dup(fd), "r");
		if (!fp)
			return false;
		setvbuf(fp, nullptr, _IONBF, 0); // what fgets does not take stays in the pipe
		char buf[4];
		bool got = QLIBCProcFgets(buf, sizeof(buf), fp) == buf && strcmp(buf, "x\n") == 0;
		// errno is saved around fclose so the test sees what the wrapper left.
		const int saved = errno;
		fclose(fp);
		errno = saved;
		return got;
	};
	// With 2 signals the third call gets the line; with 3 all three calls are interrupted and the
	// wrapper gives up, leaving the line in the pipe.
	struct {
		const char *name;
		std::function<bool(int)> reader;
		int signals;
		bool data;
	} cases[] = {
		{"read, no interrupt", viaRead, 0, true},
		{"read, interrupted twice, then data", viaRead, 2, true},
		{"read, interrupted three times", viaRead, 3, false},
		{"fgets, no interrupt", viaFgets, 0, true},
		{"fgets, interrupted twice, then data", viaFgets, 2, true},
		{"fgets, interrupted three times", viaFgets, 3, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		gInterrupts = 0;
		// The reader's thread id locates its /proc task entry; its pthread handle lets
		// pthread_kill aim the signal at this thread alone.
		const pid_t tid = gettid();
		const pthread_t self = pthread_self();
		std::atomic<bool> done{false};
		std::thread signaller([&] {
			// Each signal is sent only while the reader sleeps in read and the next waits until
			// the handler has run, so exactly `signals` interrupts land.
			for (int i = 1; i <= c.signals; ++i) {
				WaitFor([&] { return BlockedInRead(tid); });
				pthread_kill(self, SIGUSR1);
				WaitFor([&] { return gInterrupts == i; });
			}
			// The line goes in once the reader sleeps again or has returned.
			WaitFor([&] { return done || BlockedInRead(tid); });
			ASSERT_EQ(write(p[1], "x\n", 2), 2);
		});
		// Sentinel: the wrapper must leave errno as it found it whether or not it got data.
		errno = 77;
		bool data = c.reader(p[0]);
		int savedErrno = errno;
		// Lets the signaller write after the reader has returned, since no further read may come
		// to wake it.
		done = true;
		signaller.join();
		EXPECT_EQ(data, c.data);
		EXPECT_EQ(savedErrno, 77);
		EXPECT_EQ(gInterrupts, c.signals);
		if (!c.data) {
			// No fourth call was made: the line is still there.
			char buf[4];
			// The line written after the reader gave up is still unread.
			EXPECT_EQ(read(p[0], buf, sizeof(buf)), 2);
		}
		close(p[0]);
		close(p[1]);
	}
	// Restores SIGUSR1's default action.
	signal(SIGUSR1, SIG_DFL);
}

// ----------------------------------------------------------------------------
// Pid files.

pid_t StartSleeper(const char *seconds)
{
	// The child execs sleep with the given argument and exits 127 if exec fails; the parent gets
	// the pid, or -1 when fork fails.
	pid_t pid = fork();
	if (pid == 0) {
		execl("/bin/sleep", "sleep", seconds, static_cast<char *>(nullptr));
		_exit(127);
	}
	return pid;
}

TEST(ProcPidFile, Reading)
{
	// Leading blanks are accepted, text that is not a number or an empty file gives 0, and a
	// missing file gives -1.
	struct {
		const char *name;
		const char *text; // NULL: no file
		int result;
	} cases[] = {
		{"number and newline", "4321\n", 4321},
		{"number without newline", "4321", 4321},
		{"leading blanks", "  12\n", 12},
		{"text", "abc\n", 0},
		{"empty", "", 0},
		{"missing file", nullptr, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Removed each time so the missing-file case finds no file.
		unlink("/run/test.pid");
		if (c.text)
			harness::WriteText("/run/test.pid", c.text);
		EXPECT_EQ(QLIBCProcReadPidFile("/run/test.pid"), c.result);
	}
	EXPECT_EQ(QLIBCProcReadPidFile(nullptr), -1);
}

TEST(ProcPidFile, Signalling)
{
	pid_t sleeper = StartSleeper("1000");
	ASSERT_GT(sleeper, 0);
	// Started and reaped, so its pid names a process that has already exited.
	pid_t gone = StartSleeper("0");
	ASSERT_GT(gone, 0);
	ASSERT_EQ(WaitExit(gone), 0);

	// A pid of 0, text that is not a number and a missing file all give QLIBC_ERR_OPEN; a negative
	// signal is refused as a bad parameter while the file, naming pid 1, still counts as alive; a
	// pid whose process is gone gives QLIBC_ERR_SYSCALL.
	struct {
		const char *name;
		const char *text; // NULL: no file
		int signal;
		int result;
		int error;
		int alive;
	} cases[] = {
		{"pid 0", "0\n", 0, -1, QLIBC_ERR_OPEN, 0},
		{"unparsable", "abc\n", 0, -1, QLIBC_ERR_OPEN, 0},
		{"missing file", nullptr, 0, -1, QLIBC_ERR_OPEN, 0},
		{"negative signal", "1\n", -1, -1, QLIBC_ERR_BAD_PARAMETERS, 1},
		{"process gone", nullptr, 0, -1, QLIBC_ERR_SYSCALL, 0},
		{"running process", nullptr, 0, 0, QLIBC_ERR_NONE, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink("/run/test.pid");
		std::string text = c.text ? c.text : "";
		// These pids are known only at run time, so the text is filled in here.
		if (strcmp(c.name, "process gone") == 0)
			text = std::to_string(gone) + "\n";
		if (strcmp(c.name, "running process") == 0)
			text = std::to_string(sleeper) + "\n";
		// Cases with no text get no file.
		if (!text.empty())
			harness::WriteText("/run/test.pid", text);
		ClearError();
		EXPECT_EQ(QLIBCProcSignalByPidFile("/run/test.pid", c.signal), c.result);
		EXPECT_EQ(QLIBCErrorGet(), c.error);
		EXPECT_EQ(QLIBCProcIsAliveByPidFile("/run/test.pid"), c.alive);
	}
	ClearError();
	EXPECT_EQ(QLIBCProcSignalByPidFile(nullptr, 0), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	// A NULL path counts as not alive.
	EXPECT_EQ(QLIBCProcIsAliveByPidFile(nullptr), 0);

	// The signal reaches the process named in the file.
	harness::WriteText("/run/test.pid", std::to_string(sleeper) + "\n");
	// The sleeper is reaped below to confirm that SIGTERM is what ended it.
	EXPECT_EQ(QLIBCProcSignalByPidFile("/run/test.pid", SIGTERM), 0);
	int status = 0;
	ASSERT_EQ(waitpid(sleeper, &status, 0), sleeper);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(ProcIsPidAlive, ExistenceAndPermission)
{
	pid_t gone = StartSleeper("0");
	ASSERT_GT(gone, 0);
	ASSERT_EQ(WaitExit(gone), 0);
	// 0 and -1 are reported as not alive rather than passed on as process-group or every-process
	// targets.
	struct {
		const char *name;
		pid_t pid;
		int alive;
	} cases[] = {
		{"self", getpid(), 1},
		{"pid 1", 1, 1},
		{"reaped child", gone, 0},
		{"0 is a process group", 0, 0},
		{"-1 is every process", -1, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(QLIBCProcIsPidAlive(c.pid), c.alive);
	}

	// Seen from another user: the root process exists, but the pid-file test may
	// not signal it and so calls it not alive.
	ASSERT_EQ(chmod("/run", 0755), 0);
	harness::WriteText("/run/root.pid", std::to_string(getpid()) + "\n", 0644);
	pid_t child = fork();
	if (child == 0) {
		// setgid comes before setuid, since once the uid is dropped the process may no longer
		// change its group; exit 3 marks a failed set-up.
		if (setgid(1234) != 0 || setuid(1234) != 0)
			_exit(3);
		const pid_t root = getppid();
		_exit(QLIBCProcIsPidAlive(root) == 1 && QLIBCProcIsAliveByPidFile("/run/root.pid") == 0 ? 0 : 1);
	}
	ASSERT_GT(child, 0);
	EXPECT_EQ(WaitExit(child), 0);
}

// ----------------------------------------------------------------------------
// Process search.

TEST(ProcPs, CountsAndStops)
{
	// Three sleepers share one command line, so the search has several matches to count and limit.
	std::vector<pid_t> sleepers;
	for (int i = 0; i < 3; ++i) {
		sleepers.push_back(StartSleeper("7907"));
		ASSERT_GT(sleepers.back(), 0);
	}
	int pids[8] = {};
	// Waits until all three have exec'd, since a forked child shows the test's command line until
	// then.
	WaitFor([&] { return QLIBCProcPs("sleep 7907", pids, 8) == 3; });
	// Only the first three slots are filled; sorting makes the comparison independent of search
	// order.
	std::vector<int> all(pids, pids + 3);
	std::sort(all.begin(), all.end());
	std::vector<int> expected(sleepers.begin(), sleepers.end());
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(all, expected);

	// The sentinel in the third slot must survive a search limited to two pids.
	int two[3] = {0, 0, -7};
	EXPECT_EQ(QLIBCProcPs("sleep 7907", two, 2), 2);
	EXPECT_NE(std::find(expected.begin(), expected.end(), two[0]), expected.end());
	EXPECT_NE(std::find(expected.begin(), expected.end(), two[1]), expected.end());
	EXPECT_EQ(two[2], -7);

	// A NULL pids array with max 0 stops at the first match, so three sleepers still give 1; a
	// trailing blank fails because arguments are joined with single blanks and none follows the
	// last; "(sleep)" matches the stat line, where the name is in parentheses.
	struct {
		const char *name;
		const char *pattern;
		int result;
	} cases[] = {
		{"NULL pids stops at the first", "sleep 7907", 1},
		{"no blank after the last argument", "sleep 7907 ", 0},
		{"stat line", "(sleep)", 1},
		{"nothing matches", "no-such-program-4711", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(QLIBCProcPs(c.pattern, nullptr, 0), c.result);
		// QLIBCProcIsProcAlive reports the same 0 or 1 as the search.
		EXPECT_EQ(QLIBCProcIsProcAlive(c.pattern), c.result);
	}
	// The caller is searched like any other process.
	std::string self = harness::ReadText("/proc/self/comm");
	// Drops the newline that ends the comm file.
	self.pop_back();
	EXPECT_EQ(QLIBCProcPs(("(" + self + ")").c_str(), nullptr, 0), 1);

	// Killed and reaped so that no sleeper, not even a zombie, is left to match.
	for (pid_t pid : sleepers) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	EXPECT_EQ(QLIBCProcIsProcAlive("sleep 7907"), 0);
}

TEST(ProcPs, BadParameters)
{
	// Captures log messages so the refusal's log line can be checked.
	harness::LogCapture log("/dev/log");
	int pids[2];
	struct {
		const char *name;
		const char *pattern;
		int *pids;
		int max;
	} cases[] = {
		{"NULL pattern", nullptr, pids, 2},
		{"NULL pattern without pids", nullptr, nullptr, 0},
		{"max 0", "sleep", pids, 0},
		{"negative max", "sleep", pids, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearError();
		EXPECT_EQ(QLIBCProcPs(c.pattern, c.pids, c.max), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}
	EXPECT_TRUE(log.Has("Bad parameters"));
	ClearError();
	// A NULL pattern counts as not alive and records the parameter error.
	EXPECT_EQ(QLIBCProcIsProcAlive(nullptr), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(ProcMatch, CommandLineThenStat)
{
	pid_t gone = StartSleeper("0");
	ASSERT_GT(gone, 0);
	ASSERT_EQ(WaitExit(gone), 0);
	pid_t sleeper = StartSleeper("7901");
	ASSERT_GT(sleeper, 0);
	// Waits until the child has exec'd sleep and its command line has changed.
	WaitFor([&] { return QLIBCProcMatch(sleeper, "sleep 7901") == 1; });
	struct {
		const char *name;
		pid_t pid;
		const char *pattern;
		int result;
		int error;
	} cases[] = {
		{"argv[0] as given, not the path", sleeper, "/bin/sleep", 0, QLIBC_ERR_NONE},
		{"arguments joined by a blank", sleeper, "sleep 7901", 1, QLIBC_ERR_NONE},
		{"stat line", sleeper, "(sleep)", 1, QLIBC_ERR_NONE},
		{"no blank after the last argument", sleeper, "sleep 7901 ", 0, QLIBC_ERR_NONE},
		{"process gone", gone, "sleep", 0, QLIBC_ERR_OPEN},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearError();
		EXPECT_EQ(QLIBCProcMatch(c.pid, c.pattern), c.result);
		EXPECT_EQ(QLIBCErrorGet(), c.error);
	}
	// Killed and reaped so the sleeper does not outlive the test.
	kill(sleeper, SIGKILL);
	waitpid(sleeper, nullptr, 0);
	// For a pid that no longer names a process, QLIBCProcIsInDocker returns 0.
	EXPECT_EQ(QLIBCProcIsInDocker(gone), 0);
}

} // namespace
