#include <cerrno>
#include <cstdio>

#include "qlibc/error.h"
#include "qlibc/proc.h"

extern "C" char *QLIBCProcFgets(char *buf, int len, FILE *stream)
{
	if (!buf || !stream || len < 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	const int saved = errno;
	char *result = nullptr;
	for (int tries = 0; tries < 3; ++tries) {
		errno = 0;
		result = fgets(buf, len, stream);
		if (result || errno != EINTR)
			break;
	}
	// Callers judge the result, not errno.
	errno = saved;
	return result;
}
