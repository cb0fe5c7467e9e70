/*
 * Registers the fork-child handler that drops the thread's lock streams without unlocking them.
 */
#include <cerrno>
#include <pthread.h>

#include "qlibc/lock.h"
#include "qlibc/log.h"

extern "C" void QLIBCFileLockTableInit(void)
{
	int rc = pthread_atfork(nullptr, nullptr, QLIBCFileLockTableForkChild);
	if (rc != 0) {
		// pthread_atfork returns its error rather than setting errno, so it is copied there for
		// %m.
		errno = rc;
		QLOG(LOG_ERR, "Failed to register fork handler (%m)");
	}
}
