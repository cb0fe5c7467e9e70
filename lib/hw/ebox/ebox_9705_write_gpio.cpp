/*
 * Sends a 9705 register value to the handle's GPIO file as three words, remapping the XU05 LED
 * bits first when needed; returns 1, or 0 with an error recorded.
 */
#include <cstring>

#include "ebox_internal.h"
#include "qlibc/error.h"

extern "C" int EBox9705WriteGpio(EBoxHandle *handle, int value)
{
	if (!handle) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	if (!handle->RegCmdGet) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return 0;
	}
	const int m = handle->RegCmdGet(handle, 20);
	// XU05 swaps the two RAID-ready LED bits of register 20.
	if ((value & m) && strcmp(EBox9705UniqueGet(handle), QUOR_EBOX_MODEL_PREFIX "XU05") == 0)
		value = (value & ~0xC) | ((value & 0x4) << 1) | ((value & 0x8) >> 1);
	const int w = value | QUOR_EBOX_9705_REST;
	// Only the middle word clears the strobe bit. A failed write stops the loop here, and the
	// earlier words have already been sent.
	const int words[] = {w, w & ~QUOR_EBOX_9705_STROBE, w | QUOR_EBOX_9705_REST};
	for (int word : words) {
		if (!EBoxGpioFileWrite(handle->gpio_path, word)) {
			QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
			return 0;
		}
	}
	return 1;
}
