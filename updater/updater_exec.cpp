#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "qlibc/trust.h"
#include "raii.h"
#include "updater.h"
#include "updater_exec_internal.h"
#include "updater_patch_files.h"

namespace {

constexpr int kNotStarted = -1;
// Deeper trees are not judged: they count as someone else's.
constexpr int kTreeDepthMax = 64;

bool RootsOwnTree(int dir, const char *name, int depth)
{
	struct stat st;
	if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != 0)
		return false;
	if (!S_ISDIR(st.st_mode))
		return true;
	if (depth >= kTreeDepthMax)
		return false;
	qlibc::UniqueFd fd(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	qlibc::UniqueDir d(fd ? fdopendir(fd.get()) : nullptr);
	if (!d)
		return false;
	fd.release();
	// The one opened is judged: the name may stand for another by now.
	if (fstat(dirfd(d.get()), &st) != 0 || !QLIBCTrustDirStat(&st))
		return false;
	errno = 0;
	while (struct dirent *e = readdir(d.get())) {
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
			continue;
		if (!RootsOwnTree(dirfd(d.get()), e->d_name, depth + 1))
			return false;
		errno = 0;
	}
	return errno == 0;
}

// In the child: standard output (and error) where the caller wants them.
bool Redirect(UPDTOutput output, const char *path)
{
	if (output == UPDTOutput::Null) {
		int fd = open("/dev/null", O_RDWR);
		if (fd < 0)
			return false;
		dup2(fd, STDOUT_FILENO);
		dup2(fd, STDERR_FILENO);
		if (fd > STDERR_FILENO)
			close(fd);
	} else if (output == UPDTOutput::Append) {
		// Such files lie in /tmp: only a trusted one is written into. The
		// descriptor is closed on exec; the copy dup2 makes is not.
		int fd = QLIBCTrustFileOpenAt(AT_FDCWD, path, O_WRONLY | O_APPEND, 0);
		if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
			return false;
		if (fd == STDOUT_FILENO && fcntl(fd, F_SETFD, 0) != 0)
			return false;
		if (fd != STDOUT_FILENO)
			close(fd);
	}
	return true;
}

// After SIGKILL a child ends at once unless the kernel holds it; it is not
// waited for longer than this.
constexpr int kReapSeconds = 5;

// This process's children now, by the parent each process in /proc names.
std::vector<pid_t> Children()
{
	std::vector<pid_t> found;
	qlibc::UniqueDir proc(opendir("/proc"));
	if (!proc)
		return found;
	const pid_t self = getpid();
	while (const struct dirent *e = readdir(proc.get())) {
		char *end;
		long pid = strtol(e->d_name, &end, 10);
		if (pid <= 0 || *end)
			continue;
		char path[64], line[512];
		snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
		qlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
		ssize_t n = fd ? read(fd.get(), line, sizeof(line) - 1) : -1;
		if (n <= 0)
			continue;
		line[n] = '\0';
		// "pid (name) state ppid ...": the name may hold blanks and parentheses.
		const char *named = strrchr(line, ')');
		int parent = 0;
		if (named && sscanf(named + 1, " %*c %d", &parent) == 1 && parent == self)
			found.push_back(static_cast<pid_t>(pid));
	}
	return found;
}

} // namespace

// A close-on-exec pipe tells a failed start apart from a program that exits
// 255 or 127 itself.
int UPDTRunWords(const char *const argv[], UPDTOutput output, const char *path, int keep, int seconds)
{
	const long long deadline = UPDTNowMs() + seconds * 1000LL;
	int report[2];
	if (pipe2(report, O_CLOEXEC) != 0)
		return kNotStarted;
	fflush(nullptr);
	pid_t pid = fork();
	if (pid < 0) {
		QLOG(LOG_ERR, "fork failed [%m]");
		close(report[0]);
		close(report[1]);
		return kNotStarted;
	}
	if (pid == 0) {
		close(report[0]);
		// What a child under a deadline starts itself goes with it.
		if (seconds > 0)
			setsid();
		// Only this child gets the descriptor: it is close-on-exec in the driver.
		if (Redirect(output, path) && (keep < 0 || fcntl(keep, F_SETFD, 0) == 0))
			execv(argv[0], const_cast<char *const *>(argv));
		int err = errno;
		ssize_t ignored = write(report[1], &err, sizeof(err));
		(void)ignored;
		_exit(127);
	}
	close(report[1]);
	int err = 0;
	ssize_t got;
	do {
		got = read(report[0], &err, sizeof(err));
	} while (got < 0 && errno == EINTR);
	close(report[0]);

	int status = 0;
	if (seconds > 0) {
		qlibc::UniqueFd pidfd(UPDTOpenPidfd(pid));
		if (!UPDTWaitChild(pid, pidfd.get(), deadline, &status)) {
			UPDTExpireChild(pid, argv, seconds);
			return UPDT_CHILD_EXPIRED;
		}
	} else {
		pid_t r;
		do {
			r = waitpid(pid, &status, 0);
		} while (r < 0 && errno == EINTR);
		if (r < 0)
			status = -1;
	}
	if (status == -1 || got > 0)
		return kNotStarted;
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	if (!WIFEXITED(status))
		return kNotStarted;
	return WEXITSTATUS(status);
}

bool UPDTJoinPath(char *dst, size_t size, const char *dir, const char *name)
{
	int n = snprintf(dst, size, "%s/%s", dir, name);
	return n >= 0 && static_cast<size_t>(n) < size;
}

bool UPDTRootsOwnTree(int dir, const char *name)
{
	return RootsOwnTree(dir, name, 0);
}

// As it stands when it holds nothing a shell gives a meaning to, else in
// single quotes. A control character would end a record's line.
void UPDTAppendShellWord(std::string *out, std::string_view word)
{
	auto plain = [](unsigned char c) { return isalnum(c) || strchr("@%+=:,./_-", c); };
	bool quote = word.empty();
	for (unsigned char c : word)
		quote = quote || !plain(c);
	if (!out->empty())
		out->push_back(' ');
	if (quote)
		out->push_back('\'');
	for (unsigned char c : word) {
		if (c < 0x20 || c == 0x7f)
			out->push_back('?');
		else if (c == '\'')
			out->append("'\\''");
		else
			out->push_back(static_cast<char>(c));
	}
	if (quote)
		out->push_back('\'');
}

void UPDTJoinWords(const char *const argv[], char *out, size_t size)
{
	size_t used = 0;
	out[0] = '\0';
	for (int i = 0; argv[i] && used + 1 < size; ++i) {
		int n = snprintf(out + used, size - used, i ? " %s" : "%s", UPDTShowPath(argv[i]).text);
		if (n < 0)
			break;
		used += static_cast<size_t>(n);
	}
}

extern "C" int UPDTExecute(const char *const argv[])
{
	if (!argv || !argv[0] || !argv[0][0])
		return -1;
	int ret = UPDTRunWords(argv);
	if (ret == 0)
		return 0;
	char cmd[4096];
	UPDTJoinWords(argv, cmd, sizeof(cmd));
	QLOG(LOG_ERR, "%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, cmd, ret);
	return -1;
}

extern "C" int UPDTMoveFile(const char *from, const char *to)
{
	if (!from || !to)
		return -1;
	// "--": a name that starts with "-" is an operand, not an option.
	if (QLIBCExecl("/bin/mv", QLIBC_PROC_FORK_DEFAULT, "-f", "--", from, to, nullptr) == 0)
		return 0;
	QLOG(LOG_ERR, "mv %s %s failed\n", from, to);
	return -1;
}

long long UPDTNowMs()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int UPDTOpenPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
	return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
	(void)pid;
	return -1;
#endif
}

bool UPDTWaitChild(pid_t pid, int pidfd, long long deadline, int *status)
{
	// Without a pidfd (older kernels) the child's end is looked for this often.
	constexpr long long kLookMs = 50;
	for (;;) {
		pid_t r = waitpid(pid, status, WNOHANG);
		if (r == pid)
			return true;
		if (r < 0 && errno != EINTR) {
			*status = -1;
			return true;
		}
		if (r < 0)
			continue;
		long long left = deadline - UPDTNowMs();
		if (left <= 0)
			return false;
		if (left > 0x7fffffff)
			left = 0x7fffffff;
		if (pidfd >= 0) {
			struct pollfd p = {pidfd, POLLIN, 0};
			poll(&p, 1, static_cast<int>(left));
		} else {
			usleep(static_cast<useconds_t>(left < kLookMs ? left : kLookMs) * 1000);
		}
	}
}

void UPDTExpireChild(pid_t pid, const char *const argv[], int seconds)
{
	kill(-pid, SIGKILL);
	kill(pid, SIGKILL);
	int status;
	qlibc::UniqueFd pidfd(UPDTOpenPidfd(pid));
	UPDTWaitChild(pid, pidfd.get(), UPDTNowMs() + kReapSeconds * 1000LL, &status);
	// What it started elsewhere is ours only where this process is its
	// subreaper (a hook's action process): another caller's children are not
	// ours to end.
	int subreaper = 0;
	if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper)
		UPDTEndChildren();
	if (argv[1])
		QLOG(LOG_ERR, "%s %s did not end within %d seconds, killed", argv[0], argv[1], seconds);
	else
		QLOG(LOG_ERR, "%s did not end within %d seconds, killed", argv[0], seconds);
}

void UPDTEndChildren()
{
	// A child the kernel holds (in an uninterruptible wait) must not hold the
	// run: it is left behind after this long.
	const long long deadline = UPDTNowMs() + kReapSeconds * 1000LL;
	for (;;) {
		pid_t r;
		while ((r = waitpid(-1, nullptr, WNOHANG)) > 0) {
		}
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0) // ECHILD: none left
			return;
		if (UPDTNowMs() >= deadline)
			return;
		// A killed child's own children come here in turn: the next round takes them.
		for (pid_t child : Children())
			kill(child, SIGKILL);
		usleep(10 * 1000);
	}
}

