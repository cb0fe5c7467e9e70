/*
 * Maps a fan speed to the two low bits of register 20 and writes them through Chip9705Update.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705FanControl(EBoxHandle *handle, int speed)
{
	if (const auto stop = ChipOpen(handle, 0, 1, true))
		return *stop;
	const int cmd = Chip9705Cmd(handle, 20);
	if (cmd < 0)
		return 0;
	// The chip has four settings; FanspeedGet reads them back as 1, 4, 5, 6.
	int bits;
	// Speed 1 gives setting 3, speeds 2 to 4 give 2 and speed 5 gives 1. Speeds 6 up to the
	// maximum give 0, and any other speed is a bad parameter.
	if (speed == 1)
		bits = 0x3;
	else if (speed >= 2 && speed <= 4)
		bits = 0x2;
	else if (speed == 5)
		bits = 0x1;
	else if (speed >= 6 && speed <= QUOR_EBOX_FAN_SPEED_MAX)
		bits = 0;
	else {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	return Chip9705Update(handle, 20, cmd, bits, 0x3);
}
