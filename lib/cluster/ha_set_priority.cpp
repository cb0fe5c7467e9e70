#include <cstdio>
#include <sys/resource.h>

#include "ha_ioprio.h"
#include "qlibc/error.h"
#include "quorha/ha_priority.h"

namespace {

// 1 written (the result of closing in *closed), 0 not written.
int WriteNumber(const char *path, int value, int *closed)
{
	FILE *fp = fopen(path, "we");
	if (!fp)
		return 0;
	if (fprintf(fp, "%d\n", value) < 1) {
		fclose(fp);
		return 0;
	}
	*closed = fclose(fp) == 0 ? 0 : -1;
	return 1;
}

} // namespace

extern "C" int HASetPriority(int nice, int ioprio, int oom_score_adj, int oom_adj)
{
	setpriority(PRIO_PROCESS, 0, nice);
	// 0 is class none: the process's I/O priority follows its nice value, and
	// a class added to it would pin it to a fixed one for good. A level given
	// without a class is meant as best-effort.
	if (ioprio != 0 && static_cast<unsigned>(ioprio) < HA_IOPRIO_CLASS_RT)
		ioprio += HA_IOPRIO_CLASS_BE;
	HAIoprioSet(ioprio);
	int closed = 0;
	if (oom_score_adj == HA_PRIORITY_UNSET)
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
	else if (WriteNumber("/proc/self/oom_score_adj", oom_score_adj, &closed))
		return closed;
	if (oom_adj == HA_PRIORITY_UNSET)
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
	else if (WriteNumber("/proc/self/oom_adj", oom_adj, &closed))
		return closed;
	QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
	return -1;
}
