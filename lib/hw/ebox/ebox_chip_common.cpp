#include "ebox_chip_internal.h"
#include "qlibc/error.h"
#include "qlibc/log.h"

namespace quorhw::ebox {

int Chip9705Cmd(EBoxHandle *handle, int reg)
{
	if (!handle->RegCmdGet) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return -1;
	}
	const int cmd = handle->RegCmdGet(handle, reg);
	if (cmd == QUOR_EBOX_9705_CMD_BAD) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return -1;
	}
	return cmd;
}

int Chip9705Update(EBoxHandle *handle, int reg, int cmd, int bits, int replaced)
{
	if (!SlotWait(handle)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	int result = 0;
	int current = 0;
	if (!EBoxGpioInfoGet(reg, handle, &current, QUOR_EBOX_UNLOCKED)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
	} else {
		int value = cmd | bits | (current & k9705RegisterBits & ~replaced);
		if (reg == 20)
			value &= ~k9705PowerPulse;
		if (EBoxGpioInfoSet(handle, value, QUOR_EBOX_UNLOCKED))
			result = 1;
		else
			QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
	}
	if (!SlotSignal(handle))
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
	return result;
}

int Chip3xxxUpdate(EBoxHandle *handle, int bits, int replaced, Report report)
{
	if (!SlotWait(handle)) {
		if (report == Report::kLog)
			QLOG(LOG_ERR, "Wait fail");
		else
			QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	int result = 0;
	int word = 0;
	if (EBox3xxxAllInputInfoGet(handle, &word))
		result = EBoxGpioInfoSet(handle, bits | (Chip3xxxHeldOutputs(word) & ~replaced), QUOR_EBOX_UNLOCKED) ? 1 : 0;
	if (!SlotSignal(handle)) {
		if (report == Report::kLog)
			QLOG(LOG_ERR, "Signal fail");
		else
			QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
	}
	return result;
}

} // namespace quorhw::ebox
