/*
 * Releases the table locks named in bits. An entry held more than once only loses one reference;
 * the last hold unlocks and closes the stream.
 */
#include <cstdio>
#include <sys/file.h>

#include "qlibc/error.h"
#include "qlibc/lock.h"

extern "C" int QLIBCFileUnlock(uint32_t bits)
{
	int result = 0;
	for (QLIBCFileLockEntry *e = QLIBCFileLockTableGet(); e->bit; ++e) {
		if (!(bits & e->bit) || !e->stream)
			continue;
		if (e->ref_count > 1) {
			--e->ref_count;
			continue;
		}
		// Failed unlocks and closes make the result -1, but the entry is cleared anyway and the
		// walk goes on.
		if (flock(fileno(e->stream), LOCK_UN) != 0) {
			QLIBC_ERR_RECORD(QLIBC_ERR_UNLOCK);
			result = -1;
		}
		if (fclose(e->stream) != 0)
			result = -1;
		e->stream = nullptr;
		e->ref_count = 0;
	}
	return result;
}
