/*
 * Reads the error-handle value by prefix: "no" gives 1 with recovering 0, and "yes" gives 1 with
 * recovering 1. Any other value, or a failed read, gives 0.
 */
#include <cstring>

#include "qlibc/log.h"
#include "quorhw/ebox.h"

extern "C" int EBoxErrorProcessGet(EBoxHandle *handle, int *recovering)
{
	if (!handle || !recovering)
		return 0;
	*recovering = 0;
	char value[QUOR_EBOX_ERROR_HANDLE_SIZE];
	if (!EBoxInfoValueGet(SZK_EBOX_ERROR_HANDLE, handle->info_path, value, sizeof(value)))
		return 0;
	if (strncmp(value, "no", 2) == 0)
		return 1;
	if (strncmp(value, "yes", 3) == 0) {
		*recovering = 1;
		return 1;
	}
	QLOG(LOG_ERR, "value of [%s] is [%s]. Not right", SZK_EBOX_ERROR_HANDLE, value);
	return 0;
}
