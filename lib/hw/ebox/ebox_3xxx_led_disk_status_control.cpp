#include "ebox_chip_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;

extern "C" int EBox3xxxLedDiskStatusControl(EBoxHandle *handle, int mode, int disk)
{
	// Five disk LEDs: a model the table lacks (count -1) must not let a larger
	// shift reach the fan, power or buzzer outputs.
	if (!handle || disk < 0 || disk >= QUOR_EBOX_CHIP_DISK_MAX)
		return 0;
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return 0;
	case Recovery::kRecovering:
		return 1;
	case Recovery::kReady:
		break;
	}
	if (!handle->MaxDiskGet) {
		QLOG(LOG_ERR, "MaxDiskGet is not implemented");
		return 0;
	}
	const unsigned count = static_cast<unsigned>(handle->MaxDiskGet(handle));
	if (count == 0 || static_cast<unsigned>(disk) >= count)
		return 0;
	const int bit = 1 << disk;
	int bits;
	if (mode == QUOR_EBOX_DISK_LED_ON)
		bits = bit;
	else if (mode == QUOR_EBOX_DISK_LED_OFF)
		bits = 0;
	else {
		QLOG(LOG_ERR, "Unsupport disk status led control");
		return 0;
	}
	return Chip3xxxUpdate(handle, bits, bit, Report::kLog);
}
