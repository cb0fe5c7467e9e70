/*
 * Sets the RAID ready LED by writing two bits through Chip3xxxUpdate.
 */
#include "ebox_chip_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;

extern "C" int EBox3xxxLedRaidReadyControl(EBoxHandle *handle, int mode)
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
	// Within mask 0x1800, mode 0 clears both bits, 1 sets 0x800 and 2 sets 0x1000. Other modes are
	// logged and return 0.
	switch (mode) {
	case 0:
		bits = 0;
		break;
	case 1:
		bits = 0x800;
		break;
	case 2:
		bits = 0x1000;
		break;
	default:
		QLOG(LOG_ERR, "Unsupport raid ready led control");
		return 0;
	}
	return Chip3xxxUpdate(handle, bits, 0x1800, Report::kLog);
}
