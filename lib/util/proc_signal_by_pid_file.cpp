/*
 * Sends signal to the pid read from a pid file; an unreadable file or a pid below 1 records an
 * open error.
 */
#include <csignal>

#include "qlibc/error.h"
#include "qlibc/proc.h"

extern "C" int QLIBCProcSignalByPidFile(const char *path, int signal)
{
	if (!path || signal < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	int pid = QLIBCProcReadPidFile(path);
	if (pid < 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	if (kill(pid, signal) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_SYSCALL);
		return -1;
	}
	return 0;
}
