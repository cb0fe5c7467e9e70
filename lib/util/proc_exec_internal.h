// Shared by the child-process operations of the utility library.
#ifndef QLIBC_PROC_EXEC_INTERNAL_H
#define QLIBC_PROC_EXEC_INTERNAL_H

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qlibc {

// Puts /dev/null on descriptors 0, 1 and 2; leaves them as they are when it cannot be opened.
inline void ProcNullStdio()
{
	int fd = open("/dev/null", O_RDWR);
	if (fd < 0)
		return;
	dup2(fd, 0);
	dup2(fd, 1);
	dup2(fd, 2);
	if (fd > 2)
		close(fd);
}

// For the life of a program runner call, makes SIGCHLD such that the kernel keeps
// the child's status for waitpid: SA_NOCLDWAIT is lifted and an ignored SIGCHLD
// becomes the default action (with SIG_IGN the child would be reaped at once and
// every program would seem to succeed). The caller's setting comes back afterwards.
// The program keeps the default: an ignored SIGCHLD would survive its exec and
// cost it the statuses of its own children.
class ChildWaitGuard {
public:
	ChildWaitGuard()
	{
		struct sigaction cur {};
		if (sigaction(SIGCHLD, nullptr, &cur) != 0)
			return;
		const bool ignored = !(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_IGN;
		const bool noWait = cur.sa_flags & SA_NOCLDWAIT;
		if (!ignored && !noWait)
			return;
		struct sigaction act = cur;
		act.sa_flags &= ~SA_NOCLDWAIT;
		if (ignored)
			act.sa_handler = SIG_DFL;
		if (sigaction(SIGCHLD, &act, nullptr) != 0)
			return;
		liftedIgnore_ = ignored;
		liftedNoWait_ = noWait;
	}

	~ChildWaitGuard()
	{
		if (!liftedIgnore_ && !liftedNoWait_)
			return;
		const int saved = errno;
		struct sigaction cur {};
		if (sigaction(SIGCHLD, nullptr, &cur) == 0) {
			// Put back onto whatever action is current now, as it was lifted.
			if (liftedIgnore_ && !(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_DFL)
				cur.sa_handler = SIG_IGN;
			if (liftedNoWait_)
				cur.sa_flags |= SA_NOCLDWAIT;
			sigaction(SIGCHLD, &cur, nullptr);
		}
		errno = saved;
	}

	ChildWaitGuard(const ChildWaitGuard &) = delete;
	ChildWaitGuard &operator=(const ChildWaitGuard &) = delete;

private:
	bool liftedIgnore_ = false;
	bool liftedNoWait_ = false;
};

// The interrupted-call wrappers: call() made again while it returns failed with
// errno EINTR, three calls in all. errno is put back as it was before, so callers
// judge the result alone.
template <typename Call, typename Result>
Result RetryInterrupted(Call call, Result failed)
{
	const int saved = errno;
	Result result = failed;
	for (int tries = 0; tries < 3; ++tries) {
		errno = 0;
		result = call();
		if (result != failed || errno != EINTR)
			break;
	}
	errno = saved;
	return result;
}

// waitpid, retried while interrupted.
inline pid_t WaitChild(pid_t pid, int *status)
{
	pid_t r;
	do {
		r = waitpid(pid, status, 0);
	} while (r < 0 && errno == EINTR);
	return r;
}

} // namespace qlibc

#endif
