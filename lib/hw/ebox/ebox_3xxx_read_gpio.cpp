/*
 * Reads one register by writing its command to the gpio file and reading the value back. Register
 * 0, a null value pointer or a null handle are rejected.
 */
#include "ebox_internal.h"
#include "qlibc/error.h"

extern "C" int EBox3xxxReadGpio(EBoxHandle *handle, int reg, int *value)
{
	if (!value || reg == 0 || !handle) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	// Without RegCmdGet, the register number itself is the command.
	const int cmd = handle->RegCmdGet ? handle->RegCmdGet(handle, reg) : reg;
	int v = 0;
	if (!EBoxGpioFileWrite(handle->gpio_path, cmd) || !quorhw::ebox::GpioFileRead(handle->gpio_path, &v)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	*value = v;
	return 1;
}
