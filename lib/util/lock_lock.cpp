#include <cstdio>
#include <sys/file.h>
#include <unistd.h>

#include "lock_internal.h"
#include "qlibc/error.h"
#include "qlibc/lock.h"

namespace {

enum class PassResult { Held, Retry, Refused };

// One walk over the table in order. Whatever this pass took is given back unless
// everything requested ends up held, so a failed pass leaves the table as it was.
PassResult LockPass(QLIBCFileLockEntry *table, uint32_t wanted, int op)
{
	uint32_t taken = 0;
	bool allHeld = true;
	for (QLIBCFileLockEntry *e = table; e->bit; ++e) {
		if (!(wanted & e->bit))
			continue;
		if (e->stream) {
			++e->ref_count;
			taken |= e->bit;
			// A shared hold cannot be turned into an exclusive one in place.
			if ((e->mode & LOCK_SH) && (op & LOCK_EX)) {
				QLIBCFileUnlock(taken);
				return PassResult::Refused;
			}
			continue;
		}
		FILE *fp = fopen(e->path, "re");
		if (!fp) {
			allHeld = false;
			continue;
		}
		e->stream = fp;
		e->ref_count = 1;
		if (flock(fileno(fp), op) != 0) {
			// Not locked, so closing it releases nothing.
			fclose(fp);
			e->stream = nullptr;
			e->ref_count = 0;
			allHeld = false;
			break;
		}
		e->mode = op;
		taken |= e->bit;
	}
	if (allHeld)
		return PassResult::Held;
	QLIBCFileUnlock(taken);
	return PassResult::Retry;
}

} // namespace

extern "C" int QLIBCFileLock(uint32_t request, int timeout)
{
	QLIBCFileLockEntry *table = QLIBCFileLockTableGet();
	if (QLIBCFileLockCheckDir() != 0)
		return -1;
	const uint32_t wanted = request & ~QLIBC_FILE_LOCK_OP_MASK;
	const int op = static_cast<int>(request & QLIBC_FILE_LOCK_OP_MASK);
	const long long tries = qlibc::LockTries(timeout);
	for (long long pass = 0; tries < 0 || pass < tries; ++pass) {
		if (pass > 0)
			usleep(qlibc::kLockRetryMicros);
		PassResult r = LockPass(table, wanted, op);
		if (r == PassResult::Held)
			return 0;
		if (r == PassResult::Refused)
			break;
	}
	QLIBC_ERR_RECORD(QLIBC_ERR_LOCK);
	return -1;
}
