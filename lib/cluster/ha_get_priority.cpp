#include <cstdio>
#include <sys/resource.h>

#include "ha_ioprio.h"
#include "qlibc/error.h"
#include "quorha/ha_priority.h"
#include "raii.h"

namespace {

// 1 when path holds a decimal number, read into *value.
int ReadNumber(const char *path, int *value)
{
	qlibc::UniqueFile fp(fopen(path, "re"));
	return fp && fscanf(fp.get(), "%d", value) == 1 ? 1 : 0;
}

} // namespace

extern "C" int HAGetPriority(int *nice, int *ioprio, int *oom_score_adj, int *oom_adj)
{
	if (!nice || !ioprio || !oom_score_adj || !oom_adj) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	*nice = getpriority(PRIO_PROCESS, 0);
	*ioprio = HAIoprioGet();
	// Only the one OOM interface that answers is filled; the other stays unset.
	if (ReadNumber("/proc/self/oom_score_adj", oom_score_adj))
		return 1;
	if (ReadNumber("/proc/self/oom_adj", oom_adj))
		return 1;
	QLIBC_ERR_RECORD(QLIBC_ERR_READ);
	return 0;
}
