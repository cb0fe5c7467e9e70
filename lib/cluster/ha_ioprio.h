// The kernel's I/O priority calls, by the host's system call numbers.
#ifndef QUORHA_HA_IOPRIO_H
#define QUORHA_HA_IOPRIO_H

#include <sys/syscall.h>
#include <unistd.h>

#define HA_IOPRIO_WHO_PROCESS 1
#define HA_IOPRIO_CLASS_RT 0x2000
#define HA_IOPRIO_CLASS_BE 0x4000

inline int HAIoprioGet(void)
{
	return static_cast<int>(syscall(SYS_ioprio_get, HA_IOPRIO_WHO_PROCESS, getpid()));
}

inline int HAIoprioSet(int ioprio)
{
	return static_cast<int>(syscall(SYS_ioprio_set, HA_IOPRIO_WHO_PROCESS, getpid(), ioprio));
}

#endif
