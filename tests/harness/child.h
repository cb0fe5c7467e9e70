// Runs a piece of a test in a forked child, where it may change ids, limits or
// process-wide caches without touching the test process.
#ifndef HARNESS_CHILD_H
#define HARNESS_CHILD_H

#include <csignal>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

// The child's exit status is fn's result (its low eight bits); 128 + signal when
// the child was killed; -1 when it could not be started or waited for.
template <typename Fn> int InChild(Fn fn)
{
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0)
		_exit(fn() & 0xff);
	int status = 0;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// InChild with a deadline: a child (with the processes it started) still going
// after seconds is killed, and the result is -2. The wait uses raw system
// calls, so that a preloaded clock cannot shorten it.
// Waits up to seconds for the child pid (leader of its process group) to end;
// a child still running then is killed with its group. True when it ended.
inline bool EndsWithin(pid_t pid, int seconds)
{
	int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	struct pollfd p = {pidfd, POLLIN, 0};
	struct timespec limit = {seconds, 0};
	bool ended = pidfd >= 0 && syscall(SYS_ppoll, &p, 1, &limit, nullptr, 0) == 1;
	if (pidfd >= 0)
		close(pidfd);
	if (!ended)
		kill(-pid, SIGKILL);
	return ended;
}

template <typename Fn> int InChildWithin(int seconds, Fn fn)
{
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0) {
		setpgid(0, 0);
		_exit(fn() & 0xff);
	}
	setpgid(pid, pid);
	const bool ended = EndsWithin(pid, seconds);
	int status = 0;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	if (!ended)
		return -2;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// program's argv for execv in a forked child, built by the parent: the child of
// a process with threads must not allocate, since another thread may have held
// the allocator's lock at the fork. Points into program and args.
inline std::vector<char *> ExecArgv(const char *program, const std::vector<std::string> &args)
{
	std::vector<char *> argv{const_cast<char *>(program)};
	for (const auto &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	return argv;
}

// For a child: caps the address space at what the process uses now plus
// roomMiB. The heap's free top is given back first and every allocation over
// 128 KiB is mapped of its own, so that a large one needs the room instead of
// coming out of the heap's slack. False when the limit cannot be set.
inline bool LimitAddressSpace(unsigned roomMiB)
{
	mallopt(M_MMAP_THRESHOLD, 128 * 1024);
	malloc_trim(0);
	unsigned long pages = 0;
	FILE *statm = fopen("/proc/self/statm", "r");
	if (!statm)
		return false;
	const bool read = fscanf(statm, "%lu", &pages) == 1;
	fclose(statm);
	if (!read)
		return false;
	const rlim_t limit = pages * sysconf(_SC_PAGESIZE) + (rlim_t{roomMiB} << 20);
	const struct rlimit rl = {limit, limit};
	return setrlimit(RLIMIT_AS, &rl) == 0;
}

} // namespace harness

#endif
