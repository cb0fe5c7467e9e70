#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "signals.h"
#include "qlibc/error.h"
#include "qlibc/pipe.h"

namespace {

// Writes "o" to standard output and "e" to standard error, then exits with $1.
constexpr const char *kOutErr = "/tmp/outerr.sh";

void Script(const char *path, const std::string &body)
{
	harness::WriteText(path, "#!/bin/sh\n" + body, 0755);
}

std::string ReadAll(FILE *fp)
{
	std::string s;
	char buf[256];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
		s.append(buf, n);
	return s;
}

struct ModeCase {
	const char *mode;
	const char *program;
	const char *exitCode;
	const char *output;
	int status;
	bool cloexec; // the parent's end keeps close-on-exec
};

TEST(Popen, ReadModes)
{
	Script(kOutErr, "printf o\nprintf e >&2\nexit $1\n");
	const ModeCase cases[] = {
		{"r", kOutErr, "0", "o", 0, false},
		{"r", kOutErr, "1", "o", 256, false},
		{"rE", kOutErr, "0", "e", 0, false},
		{"Er", kOutErr, "0", "e", 0, false},
		{"rB", kOutErr, "0", "oe", 0, false},
		{"re", kOutErr, "0", "o", 0, true},
		{"r", "/tmp/no-such-program", "0", "", 127 * 256, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.mode) + " " + c.program + " " + c.exitCode);
		FILE *fp = QLIBCPopen(c.program, c.mode, c.exitCode, nullptr);
		ASSERT_NE(fp, nullptr);
		int flags = fcntl(fileno(fp), F_GETFD);
		EXPECT_EQ((flags & FD_CLOEXEC) != 0, c.cloexec);
		EXPECT_EQ(ReadAll(fp), c.output);
		EXPECT_EQ(QLIBCPclose(fp), c.status);
	}
}

TEST(Popen, ReadModesSilenceTheStreamsOutsideThePipe)
{
	// Where each of the program's streams leads; any pipe is the one to the parent.
	Script("/tmp/where.sh", "s=\nfor fd in 0 1 2; do\n"
				"  case $(readlink /proc/$$/fd/$fd) in pipe:*) s=\"${s}pipe \" ;; /dev/null) s=\"${s}null \" ;;"
				" *) s=\"${s}other \" ;; esac\n"
				"done\nprintf %s \"$s\" > /tmp/fds\n");
	// The parent's own streams lead elsewhere, so an inherited one shows up as "other".
	harness::WriteText("/tmp/parent-stdio", "");
	const int in = dup(0), err = dup(2);
	ASSERT_GE(in, 0);
	ASSERT_GE(err, 0);
	const int file = open("/tmp/parent-stdio", O_RDWR);
	ASSERT_GE(file, 0);
	const struct {
		const char *mode;
		const char *streams;
	} cases[] = {
		{"r", "null pipe null "},
		{"rE", "null null pipe "},
		{"rB", "null pipe pipe "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mode);
		dup2(file, 0);
		dup2(file, 2);
		FILE *fp = QLIBCPopen("/tmp/where.sh", c.mode, nullptr);
		dup2(in, 0);
		dup2(err, 2);
		ASSERT_NE(fp, nullptr);
		ReadAll(fp);
		EXPECT_EQ(QLIBCPclose(fp), 0);
		EXPECT_EQ(harness::ReadText("/tmp/fds"), c.streams);
	}
	close(file);
	close(in);
	close(err);
}

TEST(Popen, WriteModeFeedsStandardInputAndSilencesOutput)
{
	// The program records what it got and where its output streams lead.
	Script("/tmp/sink.sh", "out=$(readlink /proc/$$/fd/1) err=$(readlink /proc/$$/fd/2)\n"
			       "cat > /tmp/got\n"
			       "echo \"$out $err\" > /tmp/fds\n"
			       "echo visible\n");
	FILE *fp = QLIBCPopen("/tmp/sink.sh", "w", nullptr);
	ASSERT_NE(fp, nullptr);
	fputs("hello\nworld\n", fp);
	EXPECT_EQ(QLIBCPclose(fp), 0);
	EXPECT_EQ(harness::ReadText("/tmp/got"), "hello\nworld\n");
	EXPECT_EQ(harness::ReadText("/tmp/fds"), "/dev/null /dev/null\n");
}

TEST(Popen, ArgumentsReachTheProgramUnparsed)
{
	Script("/tmp/args.sh", "printf '%s|' \"$@\"\n");
	FILE *fp = QLIBCPopen("/tmp/args.sh", "r", "a b", ";x", "$(id)", "", nullptr);
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(ReadAll(fp), "a b|;x|$(id)||");
	EXPECT_EQ(QLIBCPclose(fp), 0);

	// The program's name is argv[0]: the path with QLIBCPopen, the caller's with QLIBCPopenv.
	fp = QLIBCPopen("/bin/sh", "r", "-c", "echo $0", nullptr);
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(ReadAll(fp), "/bin/sh\n");
	EXPECT_EQ(QLIBCPclose(fp), 0);
	char *argv[] = {const_cast<char *>("myname"), const_cast<char *>("-c"), const_cast<char *>("echo $0"),
			nullptr};
	fp = QLIBCPopenv("/bin/sh", "r", argv);
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(ReadAll(fp), "myname\n");
	EXPECT_EQ(QLIBCPclose(fp), 0);
}

TEST(Popen, RefusedModes)
{
	Script(kOutErr, "exit 0\n");
	for (const char *mode : {"", "rw", "wr", "x", "rq", "e", "B", "R"}) {
		SCOPED_TRACE(mode);
		QLIBCErrorSet(0, nullptr, 0);
		EXPECT_EQ(QLIBCPopen(kOutErr, mode, nullptr), nullptr);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}
	char *argv[] = {const_cast<char *>(kOutErr), nullptr};
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCPopenv(kOutErr, nullptr, argv), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCPopenv(kOutErr, "r", nullptr), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCPopen(nullptr, "r", nullptr), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(Pclose, ForeignStreamIsRefusedAndLeftOpen)
{
	FILE *fp = fopen("/dev/null", "r");
	ASSERT_NE(fp, nullptr);
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCPclose(fp), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_CLOSE);
	EXPECT_NE(fcntl(fileno(fp), F_GETFD), -1);
	EXPECT_EQ(fclose(fp), 0);

	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCPclose(nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(Pclose, ChildReapedElsewhereGivesZero)
{
	Script("/tmp/pid.sh", "echo $$\nexit 5\n");
	FILE *fp = QLIBCPopen("/tmp/pid.sh", "r", nullptr);
	ASSERT_NE(fp, nullptr);
	char pid[32] = "";
	ASSERT_NE(fgets(pid, sizeof(pid), fp), nullptr);
	int status = -1;
	ASSERT_EQ(waitpid(static_cast<pid_t>(atoi(pid)), &status, 0), atoi(pid));
	EXPECT_EQ(status, 5 * 256);
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCPclose(fp), 0);
	EXPECT_EQ(QLIBCErrorGet(), 0);
}

TEST(Popen, SecondChildDoesNotHoldTheFirstPipe)
{
	// The first pipe's end has no close-on-exec ("w" without "e"), so only the
	// list walk in the child keeps it from the second program.
	Script("/tmp/cat.sh", "cat > /tmp/first\n");
	Script("/tmp/fds.sh", "for f in /proc/$$/fd/*; do readlink $f; done\nexit 0\n");
	FILE *first = QLIBCPopen("/tmp/cat.sh", "w", nullptr);
	ASSERT_NE(first, nullptr);
	struct stat st;
	ASSERT_EQ(fstat(fileno(first), &st), 0);
	const std::string firstPipe = "pipe:[" + std::to_string(st.st_ino) + "]";

	FILE *second = QLIBCPopen("/tmp/fds.sh", "r", nullptr);
	ASSERT_NE(second, nullptr);
	std::string fds = ReadAll(second);
	EXPECT_NE(fds.find("pipe:["), std::string::npos) << fds; // its own output pipe
	EXPECT_EQ(fds.find(firstPipe), std::string::npos) << fds;

	fputs("data", first);
	EXPECT_EQ(QLIBCPclose(first), 0);
	EXPECT_EQ(harness::ReadText("/tmp/first"), "data");
	EXPECT_EQ(QLIBCPclose(second), 0);
}

// Waits until pid has exited (a zombie) or is gone.
void WaitExited(const std::string &pid)
{
	for (;;) {
		std::string stat = harness::ReadText("/proc/" + pid + "/stat");
		size_t paren = stat.rfind(')');
		if (stat.empty() || paren == std::string::npos || stat[paren + 2] == 'Z')
			return;
		usleep(1000);
	}
}

// The caller's ignored SIGCHLD is lifted while a pipe is open, so that its
// child's status is kept, and given back at the close; the program itself
// starts with SIGCHLD at its default.
TEST(Pclose, RealStatusWhileChildExitsAreIgnored)
{
	Script("/tmp/exit3.sh", "echo $$\nexit 3\n");
	const harness::Disposition cases[] = {
		{"SIG_IGN", SIG_IGN, 0, false},
		{"SIG_IGN since exec", SIG_IGN, 0, true},
		{"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(harness::SetDisposition(SIGCHLD, c));

		// sed leaves SIGCHLD as it finds it (a shell installs its own handler).
		FILE *fp = QLIBCPopen("/bin/sed", "r", "-n", "s/^SigIgn:[[:space:]]*//p", "/proc/self/status", nullptr);
		ASSERT_NE(fp, nullptr);
		unsigned long long mask = strtoull(ReadAll(fp).c_str(), nullptr, 16);
		EXPECT_EQ((mask >> (SIGCHLD - 1)) & 1, 0u);
		EXPECT_EQ(QLIBCPclose(fp), 0);

		fp = QLIBCPopen("/tmp/exit3.sh", "r", nullptr);
		ASSERT_NE(fp, nullptr);
		char pid[32] = "";
		ASSERT_NE(fgets(pid, sizeof(pid), fp), nullptr);
		pid[strcspn(pid, "\n")] = '\0';
		// The child has ended before the close: its status must still be there.
		WaitExited(pid);
		EXPECT_EQ(QLIBCPclose(fp), 3 * 256);

		struct sigaction now {};
		ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
		EXPECT_EQ(now.sa_handler, c.handler);
		EXPECT_EQ(now.sa_flags & SA_NOCLDWAIT, c.flags & SA_NOCLDWAIT);
	}
	signal(SIGCHLD, SIG_DFL);
}

TEST(Popen, OwnerCredentials)
{
	harness::WriteText("/etc/passwd", "root:x:0:0::/root:/bin/sh\nu1234:x:1234:1234::/tmp:/bin/sh\n");
	harness::WriteText("/etc/group", "root:x:0:\nu1234:x:1234:\n");
	Script("/tmp/id.sh", "echo $(id -u) $(id -g)\n");
	struct Case {
		uid_t owner;
		const char *output;
		int status;
	};
	// An owner the user database does not know: the child gives up before exec.
	const Case cases[] = {{1234, "1234 1234\n", 0}, {4321, "", 127 * 256}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.owner);
		ASSERT_EQ(chown("/tmp/id.sh", c.owner, 1234), 0);
		FILE *fp = QLIBCPopen("/tmp/id.sh", "rp", nullptr);
		ASSERT_NE(fp, nullptr);
		EXPECT_EQ(ReadAll(fp), c.output);
		EXPECT_EQ(QLIBCPclose(fp), c.status);
	}
	EXPECT_EQ(getuid(), 0u);
}

TEST(ProcPopenLock, ChildStartsWithTheListLockFree)
{
	// The start-up fork handler releases the lock in every child; without it the
	// child would spin until the alarm ends it.
	ASSERT_EQ(QLIBCProcPopenLock(), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		alarm(10);
		QLIBCProcPopenLock();
		QLIBCProcPopenUnlock();
		_exit(0);
	}
	QLIBCProcPopenUnlock();
	int status = -1;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0);
}

} // namespace
