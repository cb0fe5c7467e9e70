/*
 * Switches all disk status LEDs on or off in one write through Chip3xxxUpdate.
 */
#include "ebox_chip_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;

extern "C" int EBox3xxxLedDiskStatusAllControl(EBoxHandle *handle, int mode)
{
	if (!handle)
		return 0;
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return 0;
	case Recovery::kRecovering:
		return 1;
	case Recovery::kReady:
		break;
	}
	int bits;
	// Mask 0x1F covers the five disk LEDs. ON sets all five, OFF clears them, and the other
	// outputs are outside the mask.
	if (mode == QUOR_EBOX_DISK_LED_ON)
		bits = 0x1F;
	else if (mode == QUOR_EBOX_DISK_LED_OFF)
		bits = 0;
	else {
		QLOG(LOG_ERR, "Unsupport disk status led control");
		return 0;
	}
	return Chip3xxxUpdate(handle, bits, 0x1F, Report::kLog);
}
