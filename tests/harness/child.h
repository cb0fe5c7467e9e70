// Runs a piece of a test in a forked child, where it may change ids, limits or
// process-wide caches without touching the test process.
#ifndef HARNESS_CHILD_H
#define HARNESS_CHILD_H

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

} // namespace harness

#endif
