// A System V set of one semaphore used as a lock (1 free, 0 held): the boot
// lock and the expansion units' host locks.
#ifndef QUORHW_LOCK_SEM_INTERNAL_H
#define QUORHW_LOCK_SEM_INTERNAL_H

#include <sys/types.h>

namespace quorhw {

// Opens the set of key, making it with mode when there is none. A new set gets
// its unit once; one whose creator never gave it that unit is removed and made
// anew. With rootOnly an existing set that root did not make and own is
// refused. False when the set cannot be used; otherwise true and *id, which
// holds whatever the reopening semget answered (-1 too) for a set another
// process made.
bool LockSemGet(key_t key, int mode, bool rootOnly, int *id);

// One semop of delta on the set's semaphore with SEM_UNDO, retried when a
// signal interrupts it. A take gives up after waitSeconds (errno EAGAIN): a
// holder that never gives the unit back must not stall every later caller.
// 0, or -1 with errno.
int LockSemOp(int id, short delta, int waitSeconds);

} // namespace quorhw

#endif
