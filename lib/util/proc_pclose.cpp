#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

#include "proc_popen_internal.h"
#include "qlibc/error.h"
#include "qlibc/pipe.h"

extern "C" int QLIBCPclose(FILE *stream)
{
	if (!stream) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	// Closed under the lock: a child forked meanwhile must either see the stream
	// in the list or not inherit its descriptor at all.
	pid_t pid = -1;
	QLIBCProcPopenLock();
	for (QLIBCPopenEntry **link = &qlibc::gPopenList; *link; link = &(*link)->next) {
		QLIBCPopenEntry *e = *link;
		if (e->stream != stream)
			continue;
		fclose(e->stream);
		pid = e->pid;
		*link = e->next;
		free(e);
		break;
	}
	QLIBCProcPopenUnlock();
	if (pid < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_CLOSE);
		return -1;
	}

	int status = 0;
	pid_t r;
	do {
		r = waitpid(pid, &status, 0);
	} while (r < 0 && errno == EINTR);
	int saved = errno;
	QLIBCProcPopenLock();
	qlibc::PopenSigchldRelease();
	QLIBCProcPopenUnlock();
	if (r >= 0)
		return status;
	if (saved == ECHILD)
		return 0;
	QLIBC_ERR_RECORD(QLIBC_ERR_CLOSE);
	return -1;
}
