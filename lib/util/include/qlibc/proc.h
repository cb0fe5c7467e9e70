/* Child processes: flagged fork, program runners, interrupted-call wrappers, pid files, process search. */
#ifndef QLIBC_PROC_H
#define QLIBC_PROC_H

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of the flags word of QLIBCProcForkEx and QLIBCExecl: how the child is prepared. */
typedef enum QLIBCProcForkFlag {
	QLIBC_PROC_FORK_NULL_STDIO = 0x01,  /* stdin, stdout and stderr on /dev/null */
	QLIBC_PROC_FORK_CLOSE_LOCKS = 0x02, /* the thread's lock files are closed */
	QLIBC_PROC_FORK_CLOSE_FDS = 0x04,   /* lock files and every descriptor from 3 up are closed */
	QLIBC_PROC_FORK_CLEAR_ENV = 0x08,   /* environment cleared except PATH */
	QLIBC_PROC_FORK_CHDIR_ROOT = 0x10,  /* working directory "/" */
	QLIBC_PROC_FORK_SETSID = 0x20,      /* new session */
	QLIBC_PROC_FORK_DETACH = 0x40,      /* second fork: the grandchild goes on */
	QLIBC_PROC_FORK_RESET_NICE = 0x80,  /* nice value 0 */
	QLIBC_PROC_FORK_RESET_CRED = 0x100, /* program runner only: credentials of the program file's owner */
} QLIBCProcForkFlag;

/* The flags QLIBCExec uses: all but descriptor closing and detaching. */
#define QLIBC_PROC_FORK_DEFAULT 0xBB

/* Parent: child's pid (with DETACH: 1, or -1 when the intermediate process failed); child: 0; -1 on fork failure. */
int QLIBCProcForkEx(int flags);

/* fork's result; the child's standard streams are on /dev/null. */
pid_t QLIBCProcFork(void);

/* Runs path with the NULL-terminated arguments; the exit status (0..255) or -1. */
int QLIBCExecl(const char *path, int flags, const char *arg, ...);

/* QLIBCExecl with QLIBC_PROC_FORK_DEFAULT; a NULL among a1..a4 ends the list. */
int QLIBCExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4);

/* wait set: the exit status or -1; wait 0: 0 once the program is detached, or -1. */
int QLIBCExecv(const char *path, char *const argv[], int wait);

/* fgets, read and write retried while interrupted (three calls at most); errno is left as it was. */
char *QLIBCProcFgets(char *buf, int len, FILE *stream);
int QLIBCProcRead(int fd, void *buf, int len);
int QLIBCProcWrite(int fd, const void *buf, int len);

/* The pid in path, 0 when it holds no number, -1 when it cannot be opened or path is NULL. */
int QLIBCProcReadPidFile(const char *path);

/* Sends signal to the process named in path; 0 or -1. */
int QLIBCProcSignalByPidFile(const char *path, int signal);

/* 1 when the process named in path exists (and may be signalled), else 0. */
int QLIBCProcIsAliveByPidFile(const char *path);

/* 1 when the process exists, else 0. */
int QLIBCProcIsPidAlive(pid_t pid);

/* Processes whose command line or stat line contains pattern: their number (at most max), or -1.
 * pids NULL: 1 at the first match. */
int QLIBCProcPs(const char *pattern, int *pids, int max);

/* 1 when the process's command line or stat line contains pattern, else 0. */
int QLIBCProcMatch(pid_t pid, const char *pattern);

/* 1 when the first line of the process's cgroup file contains "docker", else 0. */
int QLIBCProcIsInDocker(pid_t pid);

/* 1 when some process matches pattern, else 0. */
int QLIBCProcIsProcAlive(const char *pattern);

#ifdef __cplusplus
}
#endif

#endif
