/*
 * Writes a value through the handle's WriteGpio slot, with Wait and Signal around it when lock is
 * nonzero; an empty WriteGpio slot counts as success, and a failed Signal is only logged.
 */
#include "qlibc/log.h"
#include "quorhw/ebox.h"

namespace {

int Write(EBoxHandle *handle, int value)
{
	if (!handle->WriteGpio)
		return 1;
	if (!handle->WriteGpio(handle, value)) {
		QLOG(LOG_ERR, "Write GPIO fail");
		return 0;
	}
	return 1;
}

} // namespace

extern "C" int EBoxGpioInfoSet(EBoxHandle *handle, int value, int lock)
{
	if (!handle)
		return 0;
	if (!lock)
		return Write(handle, value);
	if (handle->Wait && !handle->Wait(handle)) {
		QLOG(LOG_ERR, "Wait fail");
		return 0;
	}
	int result = Write(handle, value);
	if (handle->Signal && !handle->Signal(handle))
		QLOG(LOG_ERR, "Signal fail");
	return result;
}
