/*
 * Reads a line with fgets, retried while a signal interrupts it, with errno kept as before the
 * call.
 */
#include <cstdio>

#include "proc_exec_internal.h"
#include "qlibc/error.h"
#include "qlibc/proc.h"

extern "C" char *QLIBCProcFgets(char *buf, int len, FILE *stream)
{
	if (!buf || !stream || len < 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	return qlibc::RetryInterrupted([&] { return fgets(buf, len, stream); }, static_cast<char *>(nullptr));
}
