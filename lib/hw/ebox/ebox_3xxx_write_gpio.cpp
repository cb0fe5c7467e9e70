/*
 * Writes a value to register 0 through the gpio file, after an optional per-handle adjustment.
 */
#include "ebox_internal.h"
#include "qlibc/error.h"

extern "C" int EBox3xxxWriteGpio(EBoxHandle *handle, int value)
{
	if (!handle) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	if (handle->GpioValueAdjust)
		value = handle->GpioValueAdjust(handle, value);
	// The value is ORed with register 0's command. Without RegCmdGet the command is 0.
	const int cmd = handle->RegCmdGet ? handle->RegCmdGet(handle, 0) : 0;
	if (!EBoxGpioFileWrite(handle->gpio_path, value | cmd)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	return 1;
}
