#include <cstring>

#include "ebox_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

namespace {

// These models wire the two fan-speed bits of register 20 the other way round.
const char *const kSwappedSpeedModels[] = {QUOR_EBOX_MODEL_PREFIX "XU08", QUOR_EBOX_MODEL_PREFIX "XU09",
					   QUOR_EBOX_MODEL_PREFIX "XU05", nullptr};

} // namespace

// Reads one register in three gpio steps. It writes the command with REST, then the command with
// SELECT cleared and STROBE set, then reads the value, and finally writes the command with REST
// again.
extern "C" int EBox9705ReadGpio(EBoxHandle *handle, int reg, int *value)
{
	if (!handle || !value) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	const int cmd = handle->RegCmdGet ? handle->RegCmdGet(handle, reg) : reg;
	// The model is read before the transfer so that it can decide the bit swap afterwards.
	const char *model = EBox9705UniqueGet(handle);
	if (!EBoxGpioFileWrite(handle->gpio_path, cmd | QUOR_EBOX_9705_REST) ||
	    !EBoxGpioFileWrite(handle->gpio_path, (cmd & ~QUOR_EBOX_9705_SELECT) | QUOR_EBOX_9705_STROBE)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	int v = 0;
	if (!GpioFileRead(handle->gpio_path, &v)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	// For the listed models, register 20 bits 0 and 1 are swapped. For example, 0x1 becomes 0x2,
	// while 0x3 is unchanged.
	if (reg == 20 && ModelIn(model, kSwappedSpeedModels))
		v = (v & ~0x3) | ((v & 0x1) << 1) | ((v & 0x2) >> 1);
	*value = v;
	// If this final write fails, the call returns 0 although *value is already set.
	if (!EBoxGpioFileWrite(handle->gpio_path, cmd | QUOR_EBOX_9705_REST)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	return 1;
}
