#include "../lock_sem_internal.h"
#include "ebox_internal.h"

extern "C" int QUOREBox3xxxSemGet(EBoxHandle *handle, int *semid)
{
	if (!handle || !semid)
		return 0;
	const key_t key = static_cast<key_t>(handle->host + QUOR_EBOX_SEM_KEY_BASE);
	// Only root writes the register files, so only root needs the set, and a set
	// another user made could be held by them for ever.
	return quorhw::LockSemGet(key, 0600, true, semid) ? 1 : 0;
}
