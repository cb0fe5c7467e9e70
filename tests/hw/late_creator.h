// A child stopped, under ptrace, at the entry of its first semop: a process that
// made a lock set and has not yet given it its unit, for as long as the test
// wants. Shared by the boot lock's and the expansion units' tests.
#ifndef TESTS_HW_LATE_CREATOR_H
#define TESTS_HW_LATE_CREATOR_H

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hwtest {

class LateCreator {
public:
	LateCreator() = default;
	LateCreator(const LateCreator &) = delete;
	LateCreator &operator=(const LateCreator &) = delete;
	~LateCreator()
	{
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			Wait();
		}
	}

	// Runs fn in a child and stops it where it first enters semop. False when
	// the child ended or failed before that.
	bool Start(const std::function<int()> &fn)
	{
		pid_ = fork();
		if (pid_ < 0)
			return false;
		if (pid_ == 0) {
			if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
				_exit(126);
			raise(SIGSTOP);
			_exit(fn() & 0xff);
		}
		int status = 0;
		if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status) ||
		    ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
			return false;
		int deliver = 0;
		while (ptrace(PTRACE_SYSCALL, pid_, nullptr, deliver) == 0) {
			if (waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status))
				return false;
			deliver = 0;
			if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
				deliver = WSTOPSIG(status);
				continue;
			}
			struct __ptrace_syscall_info info {};
			if (ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof(info), &info) <= 0)
				return false;
			if (info.op == PTRACE_SYSCALL_INFO_ENTRY && IsSemop(info.entry.nr))
				return true;
		}
		return false;
	}

	// Lets the stopped semop go on, untraced.
	bool Resume() { return ptrace(PTRACE_DETACH, pid_, nullptr, 0) == 0; }

	// The child's exit status, 128 + signal when it was killed.
	int Wait()
	{
		int status = 0;
		while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
		}
		pid_ = -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

private:
	static bool IsSemop(unsigned long long nr)
	{
		return nr == SYS_semop || nr == SYS_semtimedop;
	}

	pid_t pid_ = -1;
};

} // namespace hwtest

#endif
