#include <cerrno>
#include <csignal>

#include "qlibc/proc.h"

extern "C" int QLIBCProcIsPidAlive(pid_t pid)
{
	// 0 and negative numbers name process groups, not a process.
	if (pid < 1)
		return 0;
	if (kill(pid, 0) == 0)
		return 1;
	return errno == EPERM ? 1 : 0;
}
