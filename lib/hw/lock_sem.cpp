#include <cerrno>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "lock_sem_internal.h"
#include "pause_internal.h"

namespace quorhw {

namespace {

// A creator goes from semget to its first semop in microseconds; a set still
// untouched after this long was left behind by one that died in between.
constexpr long long kInitWaitUs = 1000000;
constexpr long long kInitStepUs = 10000;

union SemArg {
	int val;
	struct semid_ds *buf;
	unsigned short *array;
};

// A new set holds 0. The first semop raises it to 1 and stamps the set's
// operation time, which tells an initialised set (free or held) from one that
// never was. The value must still be 0 for the raise: two processes that both
// find the set untouched give it one unit between them, not two. No SEM_UNDO:
// the unit outlives its giver.
bool Initialise(int id)
{
	struct sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
	return semop(id, ops, 2) == 0 || errno == EAGAIN;
}

// An existing set, once it is initialised (and root's own when rootOnly). A set
// at a value above 0 that was never operated on was initialised with SETVAL.
bool ReadyToUse(int id, bool rootOnly)
{
	for (long long waited = 0;; waited += kInitStepUs) {
		struct semid_ds ds {};
		SemArg arg{};
		arg.buf = &ds;
		if (semctl(id, 0, IPC_STAT, arg) < 0)
			return false;
		// A set someone else made could be held by them for ever.
		if (rootOnly && (ds.sem_perm.cuid != 0 || ds.sem_perm.uid != 0))
			return false;
		if (ds.sem_otime != 0)
			return true;
		const int value = semctl(id, 0, GETVAL);
		if (value < 0)
			return false;
		if (value > 0)
			return true;
		if (waited >= kInitWaitUs)
			return Initialise(id);
		PauseUs(kInitStepUs);
	}
}

} // namespace

bool LockSemGet(key_t key, int mode, bool rootOnly, int *id)
{
	int made = semget(key, 1, IPC_CREAT | IPC_EXCL | mode);
	if (made >= 0) {
		if (!Initialise(made)) {
			// Left at 0 the set would block every later caller for good.
			semctl(made, 0, IPC_RMID);
			return false;
		}
		*id = made;
		return true;
	}
	if (errno != EEXIST)
		return false;
	int existing = semget(key, 1, mode);
	if (existing >= 0 && !ReadyToUse(existing, rootOnly))
		return false;
	*id = existing;
	return true;
}

} // namespace quorhw
