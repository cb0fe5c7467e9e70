/*
 * Passes a semaphore change to LockSemOp with the ebox wait limit in seconds.
 */
#include "../lock_sem_internal.h"
#include "ebox_internal.h"

namespace quorhw::ebox {

int SemOp(int semid, short delta)
{
	return LockSemOp(semid, delta, QUOR_EBOX_SEM_WAIT_SECONDS);
}

} // namespace quorhw::ebox
