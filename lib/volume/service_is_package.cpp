#include <cstring>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "servicecfg_internal.h"

// Returns 1 only when the merged config's "is_package" string is read and equals "yes". Absence,
// read errors and a null name all give 0.
extern "C" int QUORServiceIsPackage(const char *szService)
{
	if (!szService) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szService", 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	char value[32] = "";
	return QUORServiceCfgStringValueGet(szService, "is_package", value, sizeof(value)) == 1 &&
			       strcmp(value, "yes") == 0
		       ? 1
		       : 0;
}
