#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "quorhw/system.h"

extern "C" int QUORSysStatusDump(void)
{
	int rc = QLIBCExecl(QUOR_SYSTEM_DUMP_TOOL, QLIBC_PROC_FORK_DEFAULT, "DState", nullptr);
	// Only a failure to run the tool counts; whatever it exits with is its own business.
	if (rc >= 0)
		return 0;
	QLOG(LOG_ERR, "QLIBCExecl(%s) failed", QUOR_SYSTEM_DUMP_TOOL);
	return rc;
}
