#include <cstddef>

#include "qlibc/proc.h"

extern "C" int QLIBCExec(const char *path, const char *a1, const char *a2, const char *a3, const char *a4)
{
	// The first NULL among the four ends the argument list.
	return QLIBCExecl(path, QLIBC_PROC_FORK_DEFAULT, a1, a2, a3, a4, static_cast<const char *>(nullptr));
}
