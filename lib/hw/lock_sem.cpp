#include <cerrno>
#include <ctime>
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

// Each new round follows the removal of a set by someone; a late creator and a
// process whose set was taken over from under it need one round more.
constexpr int kRounds = 8;

// The kernel waits at most this long at a time; the deadline is judged on the
// monotonic clock the library's other waits keep.
constexpr long long kTakeStepNs = 1000000000LL;

union SemArg {
	int val;
	struct semid_ds *buf;
	unsigned short *array;
};

// The set is gone: removed by a take-over, or by the other tools of the key.
bool Removed(int err)
{
	return err == EIDRM || err == EINVAL;
}

// A new set holds 0. The first semop raises it to 1 and stamps the set's
// operation time, which tells an initialised set (free or held) from one that
// never was. The value must still be 0 for the raise: a tool that gives its
// sets their unit with SETVAL may have done so already. No SEM_UNDO: the unit
// outlives its giver. Fails with the set's removal when this creator was too
// slow and its set was taken over.
bool Initialise(int id)
{
	struct sembuf ops[2] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
	return semop(id, ops, 2) == 0 || errno == EAGAIN;
}

enum class State { kReady, kAbandoned, kRefused, kGone };

// An existing set: ready once it is initialised (and root's own when rootOnly).
// A set at a value above 0 that was never operated on was initialised with
// SETVAL. A set still untouched at 0 after the wait is abandoned.
State Inspect(int id, bool rootOnly)
{
	for (long long waited = 0;; waited += kInitStepUs) {
		struct semid_ds ds {};
		SemArg arg{};
		arg.buf = &ds;
		if (semctl(id, 0, IPC_STAT, arg) < 0)
			return Removed(errno) ? State::kGone : State::kRefused;
		// A set someone else made could be held by them for ever.
		if (rootOnly && (ds.sem_perm.cuid != 0 || ds.sem_perm.uid != 0))
			return State::kRefused;
		if (ds.sem_otime != 0)
			return State::kReady;
		const int value = semctl(id, 0, GETVAL);
		if (value < 0)
			return Removed(errno) ? State::kGone : State::kRefused;
		if (value > 0)
			return State::kReady;
		if (waited >= kInitWaitUs)
			return State::kAbandoned;
		PauseUs(kInitStepUs);
	}
}

} // namespace

bool LockSemGet(key_t key, int mode, bool rootOnly, int *id)
{
	for (int round = 0; round < kRounds; ++round) {
		int made = semget(key, 1, IPC_CREAT | IPC_EXCL | mode);
		if (made >= 0) {
			if (Initialise(made)) {
				*id = made;
				return true;
			}
			if (Removed(errno))
				continue;
			// Left at 0 the set would block every later caller for good.
			semctl(made, 0, IPC_RMID);
			return false;
		}
		if (errno != EEXIST)
			return false;
		int existing = semget(key, 1, mode);
		if (existing < 0) {
			if (errno == ENOENT)
				continue;
			*id = existing;
			return true;
		}
		switch (Inspect(existing, rootOnly)) {
		case State::kReady:
			*id = existing;
			return true;
		case State::kRefused:
			return false;
		case State::kGone:
			continue;
		case State::kAbandoned:
			// Giving this set its unit here would let a creator that is only
			// late give it a second one once the unit is taken. Removed, its
			// creator's semop fails and it starts over on the new set.
			if (semctl(existing, 0, IPC_RMID) < 0 && !Removed(errno))
				return false;
			continue;
		}
	}
	return false;
}

int LockSemOp(int id, short delta, int waitSeconds)
{
	struct sembuf op {};
	op.sem_num = 0;
	op.sem_op = delta;
	op.sem_flg = SEM_UNDO;
	// An interrupted wait goes on with the time it has left.
	const long long deadline = MonotonicNs() + waitSeconds * 1000000000LL;
	for (;;) {
		int rc;
		if (delta < 0) {
			long long left = deadline - MonotonicNs();
			if (left <= 0) {
				errno = EAGAIN;
				return -1;
			}
			if (left > kTakeStepNs)
				left = kTakeStepNs;
			struct timespec ts {};
			ts.tv_sec = static_cast<time_t>(left / 1000000000LL);
			ts.tv_nsec = static_cast<long>(left % 1000000000LL);
			rc = semtimedop(id, &op, 1, &ts);
			if (rc < 0 && errno == EAGAIN)
				continue;
		} else {
			rc = semop(id, &op, 1);
		}
		if (rc == 0)
			return 0;
		if (errno != EINTR)
			return -1;
	}
}

} // namespace quorhw
