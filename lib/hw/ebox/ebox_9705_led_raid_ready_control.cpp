#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705LedRaidReadyControl(EBoxHandle *handle, int mode)
{
	if (!handle) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	case Recovery::kRecovering:
		return 1;
	case Recovery::kReady:
		break;
	}
	const int cmd = Chip9705Cmd(handle, 20);
	if (cmd < 0)
		return 0;
	int bits;
	switch (mode) {
	case 0:
		bits = 0;
		break;
	case 1:
		bits = 0x4;
		break;
	case 2:
		bits = 0x8;
		break;
	case 5:
		bits = 0xC;
		break;
	default:
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	return Chip9705Update(handle, 20, cmd, bits, 0xC);
}
