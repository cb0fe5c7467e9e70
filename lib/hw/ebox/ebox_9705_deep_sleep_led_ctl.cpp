#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705DeepSleepLedCtl(EBoxHandle *handle, int on)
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
		return 0;
	case Recovery::kReady:
		break;
	}
	const int cmd = Chip9705Cmd(handle, 17);
	if (cmd < 0)
		return 0;
	return Chip9705Update(handle, 17, cmd, on ? 0x80 : 0, 0x80);
}
