#include <cerrno>
#include <ctime>
#include <sys/sem.h>

#include "ebox_internal.h"

namespace quorhw::ebox {

int SemOp(int semid, short delta)
{
	struct sembuf op {};
	op.sem_num = 0;
	op.sem_op = delta;
	op.sem_flg = SEM_UNDO;
	// A holder that never gives the semaphore back must not stall every
	// later caller; an interrupted wait goes on with the time it has left.
	const long long deadline = MonotonicNs() + QUOR_EBOX_SEM_WAIT_SECONDS * 1000000000LL;
	for (;;) {
		int rc;
		if (delta < 0) {
			long long left = deadline - MonotonicNs();
			if (left <= 0) {
				errno = EAGAIN;
				return -1;
			}
			struct timespec ts {};
			ts.tv_sec = static_cast<time_t>(left / 1000000000LL);
			ts.tv_nsec = static_cast<long>(left % 1000000000LL);
			rc = semtimedop(semid, &op, 1, &ts);
		} else {
			rc = semop(semid, &op, 1);
		}
		if (rc == 0)
			return 0;
		if (errno != EINTR)
			return -1;
	}
}

} // namespace quorhw::ebox
