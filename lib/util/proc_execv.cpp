/*
 * Runs path with argv in a child whose standard descriptors point at /dev/null. It returns the
 * exit status when wait is set; otherwise the program is detached.
 */
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include "proc_exec_internal.h"
#include "qlibc/proc.h"

extern "C" int QLIBCExecv(const char *path, char *const argv[], int wait)
{
	qlibc::ChildWaitGuard childWait;
	int pid = QLIBCProcForkEx(wait ? 0 : QLIBC_PROC_FORK_DETACH);
	if (pid == 0) {
		qlibc::ProcNullStdio();
		execv(path, argv);
		_exit(255);
	}
	if (pid < 0)
		return -1;
	// When detached, ForkEx has already waited for the intermediate child.
	if (!wait)
		return 0;
	int status = 0;
	// A failed exec shows up as status 255, not as -1.
	if (qlibc::WaitChild(pid, &status) < 0 || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}
