// The cluster hooks' children, each under a deadline: a peer that accepts and
// stalls, or a cluster tool that never answers, must not hold the upgrade for
// ever. A child runs in a session of its own, so that what it started itself
// goes with it when the deadline passes. What it started in yet another
// session comes to the hook's action process, their subreaper, and goes then
// too, or when the action ends.
#include <cctype>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "raii.h"
#include "updater_cluster_internal.h"
#include "updater_exec_internal.h"

static_assert(UPDT_HA_CHILD_EXPIRED == UPDT_CHILD_EXPIRED);

namespace {

// The end of the whole pre-hook run, 0 for none.
long long gHooksEnd = 0;

// A child's deadline: its own seconds, cut short by the pre-hooks' end;
// seconds becomes what it was given, for the log. False when that end has
// passed already (logged: the child is not started).
bool DeadlineOf(const char *const argv[], int *seconds, long long *deadline)
{
	long long now = UPDTNowMs();
	*deadline = now + *seconds * 1000LL;
	if (gHooksEnd == 0 || gHooksEnd >= *deadline)
		return true;
	*deadline = gHooksEnd;
	*seconds = static_cast<int>((gHooksEnd - now + 999) / 1000);
	if (*seconds > 0)
		return true;
	QLOG(LOG_ERR, "%s not started: the pre-hooks' %d seconds are over", argv[0], UPDT_HA_PRE_HOOKS_SECONDS);
	return false;
}

int LeftMs(long long deadline)
{
	long long left = deadline - UPDTNowMs();
	return left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

bool WaitUntil(pid_t pid, long long deadline, int *status)
{
	qlibc::UniqueFd pidfd(UPDTOpenPidfd(pid));
	return UPDTWaitChild(pid, pidfd.get(), deadline, status);
}

// QLIBCExecl's result for a wait status.
int ExitOf(int status)
{
	if (status == -1 || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// The answer taken from the tool's output as it comes: a word as "%<size-1>s"
// reads it (blanks before it skipped), a line as fgets of size, or all of it
// that fits.
struct Answer {
	char *text;
	size_t size;
	int what;
	size_t used = 0;
	bool done = false;

	void Take(const char *buf, size_t n)
	{
		for (size_t i = 0; i < n && !done; ++i) {
			char c = buf[i];
			if (what == UPDT_HA_READ_WORD && isspace(static_cast<unsigned char>(c))) {
				done = used > 0;
				continue;
			}
			text[used++] = c;
			done = used + 1 >= size || (what == UPDT_HA_READ_LINE && c == '\n');
		}
		text[used] = '\0';
	}
};

} // namespace

extern "C" {

void UPDTHASetHooksEnd(long long endMs)
{
	gHooksEnd = endMs;
}

int UPDTHARunChild(const char *const argv[], int seconds)
{
	if (!argv || !argv[0])
		return -1;
	long long deadline;
	if (!DeadlineOf(argv, &seconds, &deadline))
		return UPDT_HA_CHILD_EXPIRED;
	// The child is prepared as QLIBCExec prepares it, in a session of its own.
	int pid = QLIBCProcForkEx(QLIBC_PROC_FORK_DEFAULT);
	if (pid == 0) {
		execv(argv[0], const_cast<char *const *>(argv));
		_exit(255);
	}
	if (pid < 0)
		return -1;
	int status = 0;
	if (!WaitUntil(pid, deadline, &status)) {
		UPDTExpireChild(pid, argv, seconds);
		return UPDT_HA_CHILD_EXPIRED;
	}
	return ExitOf(status);
}

int UPDTHAReadChild(const char *const argv[], int seconds, int what, char *out, size_t size)
{
	if (!argv || !argv[0] || !out || size < 2)
		return 0;
	out[0] = '\0';
	long long deadline;
	if (!DeadlineOf(argv, &seconds, &deadline))
		return UPDT_HA_CHILD_EXPIRED;
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		return 0;
	qlibc::UniqueFd in(ends[0]), outEnd(ends[1]);
	// The child puts /dev/null on its standard streams before the pipe goes on
	// its output: the pipe's end must not be one of them.
	if (outEnd.get() <= STDERR_FILENO) {
		int moved = fcntl(outEnd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
		if (moved < 0)
			return 0;
		outEnd.reset(moved);
	}
	// As the pipe runner prepares it (environment and directory kept, standard
	// input and error on /dev/null), in a session of its own.
	int pid = QLIBCProcForkEx(QLIBC_PROC_FORK_NULL_STDIO | QLIBC_PROC_FORK_SETSID);
	if (pid == 0) {
		if (dup2(outEnd.get(), STDOUT_FILENO) < 0)
			_exit(127);
		execv(argv[0], const_cast<char *const *>(argv));
		_exit(127);
	}
	outEnd.reset();
	if (pid < 0)
		return 0;

	Answer answer{out, size, what};
	while (!answer.done) {
		int left = LeftMs(deadline);
		struct pollfd p = {in.get(), POLLIN, 0};
		int n = left ? poll(&p, 1, left) : 0;
		if (n < 0 && errno == EINTR)
			continue;
		if (n == 0) {
			UPDTExpireChild(pid, argv, seconds);
			out[0] = '\0';
			return UPDT_HA_CHILD_EXPIRED;
		}
		if (n < 0)
			break;
		char buf[256];
		ssize_t got = read(in.get(), buf, sizeof(buf));
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		answer.Take(buf, static_cast<size_t>(got));
	}
	// The rest of its output is not read: closing the pipe lets a tool that
	// still writes end.
	in.reset();
	int status = 0;
	if (!WaitUntil(pid, deadline, &status)) {
		UPDTExpireChild(pid, argv, seconds);
		out[0] = '\0';
		return UPDT_HA_CHILD_EXPIRED;
	}
	return answer.used ? 1 : 0;
}

} // extern "C"
