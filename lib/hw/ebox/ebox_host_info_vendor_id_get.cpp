/*
 * Reads the vendor id value into buf; len must be positive.
 */
#include "quorhw/ebox.h"

extern "C" int EBoxVendorIdGet(EBoxHandle *handle, char *buf, int len)
{
	if (!handle || !buf || len < 1)
		return 0;
	return EBoxInfoValueGet(SZK_EBOX_VENDOR_ID, handle->info_path, buf, len);
}
