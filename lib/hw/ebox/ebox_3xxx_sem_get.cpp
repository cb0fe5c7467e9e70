#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "ebox_internal.h"

using quorhw::ebox::SemArg;

extern "C" int QUOREBox3xxxSemGet(EBoxHandle *handle, int *semid)
{
	if (!handle || !semid)
		return 0;
	const key_t key = static_cast<key_t>(handle->host + QUOR_EBOX_SEM_KEY_BASE);
	// Only root writes the register files, so only root needs the set.
	int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
	if (id >= 0) {
		SemArg arg{};
		arg.val = 1;
		if (semctl(id, 0, SETVAL, arg) < 0) {
			// Left at 0 the set would block every later caller for good.
			semctl(id, 0, IPC_RMID);
			return 0;
		}
		*semid = id;
		return 1;
	}
	if (errno != EEXIST)
		return 0;
	id = semget(key, 1, 0600);
	if (id >= 0) {
		// A set someone else made could be held by them for ever.
		struct semid_ds ds {};
		SemArg arg{};
		arg.buf = &ds;
		if (semctl(id, 0, IPC_STAT, arg) < 0 || ds.sem_perm.cuid != 0 || ds.sem_perm.uid != 0)
			return 0;
	}
	*semid = id;
	return 1;
}
