/*
 * Reads the port number value into buf, which must hold at least QUOR_EBOX_ID_SIZE bytes.
 */
#include "quorhw/ebox.h"

extern "C" int EBoxPortNoGet(EBoxHandle *handle, char *buf, int len)
{
	if (!handle || !buf || len < QUOR_EBOX_ID_SIZE)
		return 0;
	return EBoxInfoValueGet(SZK_EBOX_PORT_NO, handle->info_path, buf, len);
}
