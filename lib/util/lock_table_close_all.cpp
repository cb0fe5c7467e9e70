#include <cstdio>

#include "qlibc/lock.h"

extern "C" int QLIBCFileLockTableCloseAll(void)
{
	// No unlock: the parent shares these open files and keeps its locks.
	int result = 0;
	for (QLIBCFileLockEntry *e = QLIBCFileLockTableGet(); e->bit; ++e) {
		e->ref_count = 0;
		if (e->stream) {
			if (fclose(e->stream) != 0)
				result = -1;
			e->stream = nullptr;
		}
	}
	return result;
}
