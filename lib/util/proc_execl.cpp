/*
 * Runs a program in a child with a NULL-terminated argument list and returns its exit status,
 * unless the flags detach it. The guard keeps SIGCHLD set so that the status can be collected. The
 * argument vector is built only in the child, after the fork. Any failure in the child up to and
 * including exec ends it with 255, which the caller then sees as the status.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_exec_internal.h"
#include "qlibc/cred.h"
#include "qlibc/error.h"
#include "qlibc/proc.h"

namespace {

// In the child: {path, arguments..., NULL} in a fresh allocation, or NULL.
char **BuildArgv(const char *path, const char *arg, va_list ap)
{
	size_t count = 0;
	if (arg) {
		va_list counter;
		va_copy(counter, ap);
		for (count = 1; va_arg(counter, const char *); ++count) {
		}
		va_end(counter);
	}
	// For arg "a" then "b", count is 2 and the four slots are path, "a", "b", NULL. With no arg,
	// count is 0 and the vector is just {path, NULL}.
	char **argv = static_cast<char **>(calloc(count + 2, sizeof(char *)));
	if (!argv)
		return nullptr;
	argv[0] = const_cast<char *>(path);
	if (arg) {
		argv[1] = const_cast<char *>(arg);
		for (size_t i = 2; i <= count; ++i)
			argv[i] = const_cast<char *>(va_arg(ap, const char *));
	}
	return argv;
}

} // namespace

extern "C" int QLIBCExecl(const char *path, int flags, const char *arg, ...)
{
	qlibc::ChildWaitGuard childWait;
	int pid = QLIBCProcForkEx(flags);
	if (pid == 0) {
		va_list ap;
		va_start(ap, arg);
		char **argv = BuildArgv(path, arg, ap);
		va_end(ap);
		if (!argv)
			_exit(255);
		if ((flags & QLIBC_PROC_FORK_RESET_CRED) && ResetCredentialsByExecutableImpl(path, true) != 1)
			_exit(255);
		execv(path, argv);
		_exit(255);
	}
	if (pid < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	}
	// A detached program has no child left here to wait for.
	if (flags & QLIBC_PROC_FORK_DETACH)
		return 0;
	int status = 0;
	if (qlibc::WaitChild(pid, &status) < 0) {
		// No child left to wait for counts as success with status 0.
		if (errno == ECHILD)
			return 0;
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	}
	// A child ended by a signal gives -1.
	if (!WIFEXITED(status)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	}
	return WEXITSTATUS(status);
}
