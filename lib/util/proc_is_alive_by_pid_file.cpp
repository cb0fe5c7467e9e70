#include "qlibc/proc.h"

extern "C" int QLIBCProcIsAliveByPidFile(const char *path)
{
	// A process this one may not signal counts as not alive here.
	return QLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0;
}
