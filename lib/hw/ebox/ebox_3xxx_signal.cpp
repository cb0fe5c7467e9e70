/*
 * Releases the shared slot by adding 1 to the semaphore. The set id is fetched and kept on the
 * handle on first use.
 */
#include <cerrno>

#include "ebox_internal.h"
#include "qlibc/log.h"

extern "C" int EBox3xxxSignal(EBoxHandle *handle)
{
	if (!handle)
		return 0;
	// A negative Semid means the id has not been fetched yet. Storing it spares later calls the
	// lookup.
	if (handle->Semid < 0) {
		int id = -1;
		if (!QUOREBox3xxxSemGet(handle, &id)) {
			QLOG(LOG_ERR, "QUOREBox3xxxSemGet fail\n");
			return 0;
		}
		handle->Semid = id;
	}
	if (quorhw::ebox::SemOp(handle->Semid, 1) < 0) {
		// errno is saved before logging so that the log call cannot change it.
		int err = errno;
		QLOG(LOG_ERR, "semop fail semid %d errno %d\n", handle->Semid, err);
		return 0;
	}
	return 1;
}
