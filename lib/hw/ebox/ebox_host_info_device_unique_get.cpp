/*
 * Reads the Unique value from the handle's info file into buf, which must hold at least
 * QUOR_EBOX_ID_SIZE bytes; a failed read logs the host.
 */
#include "qlibc/log.h"
#include "quorhw/ebox.h"

extern "C" int EBoxDeviceUniqueGet(EBoxHandle *handle, char *buf, int len)
{
	if (!handle || !buf || len < QUOR_EBOX_ID_SIZE)
		return 0;
	if (!EBoxInfoValueGet(SZK_EBOX_UNIQUE, handle->info_path, buf, len)) {
		QLOG(LOG_ERR, "Failed to get Unique of host %u", handle->host);
		return 0;
	}
	return 1;
}
