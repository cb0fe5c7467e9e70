#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_exec_internal.h"
#include "qlibc/error.h"
#include "qlibc/lock.h"
#include "qlibc/log.h"
#include "qlibc/proc.h"

namespace {

// Descriptors 3 up to the open-file limit minus one.
void CloseFrom3()
{
	long limit = sysconf(_SC_OPEN_MAX);
	if (limit <= 3)
		return;
	if (close_range(3, static_cast<unsigned int>(limit - 1), 0) == 0)
		return;
	for (long fd = 3; fd < limit; ++fd)
		close(static_cast<int>(fd));
}

// Without memory for the copy the child goes on without PATH: the rest of the
// environment is cleared whatever happens.
void KeepOnlyPath()
{
	const char *path = getenv("PATH");
	char *saved = path ? strdup(path) : nullptr;
	clearenv();
	if (saved)
		setenv("PATH", saved, 1);
	free(saved);
}

} // namespace

extern "C" int QLIBCProcForkEx(int flags)
{
	// Buffered output would otherwise be written by both processes.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_FORK);
		return -1;
	}
	if (pid > 0) {
		if (!(flags & QLIBC_PROC_FORK_DETACH))
			return pid;
		int status = 0;
		if (qlibc::WaitChild(pid, &status) < 0)
			return errno == ECHILD ? 1 : -1;
		return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
	}

	if (flags & QLIBC_PROC_FORK_RESET_NICE)
		setpriority(PRIO_PROCESS, 0, 0);
	if (flags & QLIBC_PROC_FORK_CLEAR_ENV)
		KeepOnlyPath();
	if (flags & (QLIBC_PROC_FORK_CLOSE_LOCKS | QLIBC_PROC_FORK_CLOSE_FDS))
		QLIBCFileLockTableCloseAll();
	if (flags & QLIBC_PROC_FORK_NULL_STDIO)
		qlibc::ProcNullStdio();
	if (flags & QLIBC_PROC_FORK_CLOSE_FDS)
		CloseFrom3();
	if (flags & QLIBC_PROC_FORK_DETACH) {
		pid_t grandchild = fork();
		if (grandchild < 0) {
			QLOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", errno);
			_exit(255);
		}
		if (grandchild > 0)
			_exit(0);
		usleep(1);
	}
	if (flags & QLIBC_PROC_FORK_SETSID)
		setsid();
	if ((flags & QLIBC_PROC_FORK_CHDIR_ROOT) && chdir("/") != 0) {
		// "/" is always there; should it fail the child stays where it is.
	}
	return 0;
}
