/*
 * Returns 1 when the info file's device-list value is readable and not empty.
 */
#include "quorhw/ebox.h"

extern "C" int EBoxHasDeviceList(EBoxHandle *handle)
{
	if (!handle)
		return 0;
	char list[QUOR_EBOX_DEVICE_LIST_SIZE];
	return EBoxInfoValueGet(SZK_EBOX_DEVICE_LIST, handle->info_path, list, sizeof(list)) && list[0] != '\0';
}
