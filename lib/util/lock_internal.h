// Shared timing of the lock-file takes.
#ifndef QLIBC_LOCK_INTERNAL_H
#define QLIBC_LOCK_INTERNAL_H

#include <unistd.h>

namespace qlibc {

// Pause between two tries of a lock.
constexpr useconds_t kLockRetryMicros = 50000;

// Tries allowed for a time limit in seconds: 20 a second plus the first one;
// -1 means no limit (returned as -1), any other negative limit allows none.
inline long long LockTries(int timeout)
{
	if (timeout == -1)
		return -1;
	if (timeout < 0)
		return 0;
	return static_cast<long long>(timeout) * 20 + 1;
}

} // namespace qlibc

#endif
