#include "qlibc/log.h"
#include "quorhw/ebox.h"

extern "C" int EBoxGpioInfoGet(int reg, EBoxHandle *handle, int *value, int lock)
{
	if (!value || reg == 0 || !handle)
		return 0;
	// A failed read leaves no stale value behind for a caller that looks anyway.
	*value = 0;
	if (!lock)
		return handle->ReadGpio ? (handle->ReadGpio(handle, reg, value) ? 1 : 0) : 1;
	if (handle->Wait && !handle->Wait(handle)) {
		QLOG(LOG_ERR, "Wait fail");
		return 0;
	}
	int result = handle->ReadGpio ? (handle->ReadGpio(handle, reg, value) ? 1 : 0) : 1;
	if (handle->Signal && !handle->Signal(handle))
		QLOG(LOG_ERR, "Signal fail");
	return result;
}
