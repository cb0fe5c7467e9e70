/*
 * Forks with the child's standard descriptors on /dev/null; a failed fork is logged and gives -1.
 */
#include <unistd.h>

#include "proc_exec_internal.h"
#include "qlibc/log.h"
#include "qlibc/proc.h"

extern "C" pid_t QLIBCProcFork(void)
{
	pid_t pid = fork();
	if (pid < 0) {
		QLOG(LOG_ERR, "fork error, errno=%m");
		return -1;
	}
	if (pid == 0)
		qlibc::ProcNullStdio();
	return pid;
}
