/*
 * Returns 1 when QLIBCProcPs finds at least one process matching pattern, else 0.
 */
#include "qlibc/error.h"
#include "qlibc/proc.h"

extern "C" int QLIBCProcIsProcAlive(const char *pattern)
{
	if (!pattern) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	return QLIBCProcPs(pattern, nullptr, 0) > 0 ? 1 : 0;
}
