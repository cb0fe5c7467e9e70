/* Pipes to child processes: popen with an argument vector, no shell. */
#ifndef QLIBC_PIPE_H
#define QLIBC_PIPE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One open stream; the process-wide list is headed by the newest entry. */
typedef struct QLIBCPopenEntry {
	FILE *stream;
	int32_t pid;
	struct QLIBCPopenEntry *next;
} QLIBCPopenEntry;

/* Mode letters, in any order: exactly one of r and w. */
typedef enum QLIBCPopenMode {
	QLIBC_POPEN_READ = 'r',        /* parent reads the child's standard output */
	QLIBC_POPEN_WRITE = 'w',       /* parent writes the child's standard input */
	QLIBC_POPEN_CLOEXEC = 'e',     /* parent's end keeps close-on-exec */
	QLIBC_POPEN_OWNER_CRED = 'p',  /* child runs as the owner of the program file */
	QLIBC_POPEN_BOTH = 'B',        /* with r: standard error into the pipe as well */
	QLIBC_POPEN_STDERR = 'E',      /* with r: only standard error into the pipe */
} QLIBCPopenMode;

/* The parent's stream, or NULL. argv[0] is the name the child sees. */
FILE *QLIBCPopenv(const char *path, const char *mode, char *const argv[]);

/* As QLIBCPopenv with {path, arguments..., NULL}; the list ends with NULL. */
FILE *QLIBCPopen(const char *path, const char *mode, const char *arg, ...);

/* The child's raw wait status, 0 when someone else reaped it, -1 on failure. */
int QLIBCPclose(FILE *stream);

/* Spin lock of the list of open pipes; 0 once held. */
int QLIBCProcPopenLock(void);
void QLIBCProcPopenUnlock(void);

/* Start-up registration of the unlock as fork child handler; runs before main. */
void QLIBCProcPopenInit(void);

#ifdef __cplusplus
}
#endif

#endif
