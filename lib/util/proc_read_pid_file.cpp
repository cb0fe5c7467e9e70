/*
 * Reads a pid from a file: -1 when it cannot be opened, 0 when no number is there.
 */
#include <cstdio>

#include "qlibc/proc.h"
#include "raii.h"

extern "C" int QLIBCProcReadPidFile(const char *path)
{
	if (!path)
		return -1;
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp)
		return -1;
	unsigned int pid = 0;
	if (fscanf(fp.get(), "%u\n", &pid) != 1)
		return 0;
	return static_cast<int>(pid);
}
