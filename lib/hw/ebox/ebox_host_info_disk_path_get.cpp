/*
 * Reads the device-list value into buf, which must hold QUOR_EBOX_DEVICE_LIST_SIZE bytes or more.
 */
#include "quorhw/ebox.h"

extern "C" int EBoxDiskPathGet(EBoxHandle *handle, char *buf, int len)
{
	if (!handle || !buf || len < QUOR_EBOX_DEVICE_LIST_SIZE)
		return 0;
	return EBoxInfoValueGet(SZK_EBOX_DEVICE_LIST, handle->info_path, buf, len);
}
