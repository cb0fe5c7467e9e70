/*
 * Reads the kernel's dynamic-module flag as a number; nonzero gives 1, while a missing file or
 * empty or non-numeric text gives 0.
 */
#include <cstdio>

#include "qlibc/log.h"
#include "quorhw/manutil.h"

extern "C" int QUORManutilIsUsbBoot(void)
{
	FILE *fp = fopen(SZF_SYS_HAS_DYN_MODULE, "re");
	if (!fp) {
		QLOG_FN(LOG_ERR, "failed to open %s", SZF_SYS_HAS_DYN_MODULE);
		return 0;
	}
	int value = 0;
	if (fscanf(fp, "%d", &value) < 0) {
		QLOG(LOG_ERR, "fgets failed for SZF_SYS_HAS_DYN_MODULE");
		fclose(fp);
		return 0;
	}
	fclose(fp);
	return value != 0 ? 1 : 0;
}
