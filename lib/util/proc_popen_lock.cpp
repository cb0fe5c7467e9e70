#include <sched.h>

#include "qlibc/pipe.h"

namespace {

// 0 free, 1 held.
volatile int gPopenLockWord = 0;

constexpr int kSpinTries = 65536;

} // namespace

// Held for a few instructions only, hence a spin lock.
extern "C" int QLIBCProcPopenLock(void)
{
	for (;;) {
		for (int i = 0; i < kSpinTries; ++i) {
			int old = __atomic_exchange_n(&gPopenLockWord, 1, __ATOMIC_SEQ_CST);
			__atomic_thread_fence(__ATOMIC_SEQ_CST);
			if (old == 0)
				return 0;
		}
		sched_yield();
	}
}

extern "C" void QLIBCProcPopenUnlock(void)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&gPopenLockWord, 0, __ATOMIC_SEQ_CST);
}
