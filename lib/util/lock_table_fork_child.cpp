#include <cstdio>

#include "qlibc/lock.h"

extern "C" void QLIBCFileLockTableForkChild(void)
{
	// Closing without unlocking: the child's descriptors share the parent's open
	// files, so an unlock here would release the parent's locks.
	QLIBCFileLockEntry *table = QLIBCFileLockTableGet();
	for (int i = 0; i < QLIBC_FILE_LOCK_COUNT; ++i) {
		if (table[i].stream)
			fclose(table[i].stream);
		table[i].stream = nullptr;
		table[i].ref_count = 0;
		table[i].mode = 0;
	}
}
