/*
 * Maps a fan speed to two output bits and writes them through Chip3xxxUpdate. It returns 1 while
 * the chip is recovering.
 */
#include "ebox_chip_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;

extern "C" int EBox3xxxFanControl(EBoxHandle *handle, int speed)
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
	// Within mask 0x420, speed 1 sets both bits, 2 to 4 sets 0x400 and 5 sets 0x20. Speeds 6 up to
	// the maximum clear both bits, and any other speed is rejected.
	if (speed == 1)
		bits = 0x420;
	else if (speed >= 2 && speed <= 4)
		bits = 0x400;
	else if (speed == 5)
		bits = 0x20;
	else if (speed >= 6 && speed <= QUOR_EBOX_FAN_SPEED_MAX)
		bits = 0;
	else {
		QLOG(LOG_ERR, "Unsupport fan control");
		return 0;
	}
	return Chip3xxxUpdate(handle, bits, 0x420, Report::kLog);
}
