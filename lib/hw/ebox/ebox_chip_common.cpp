/*
 * Holds the steps that chip operations share. ChipOpenAt decides whether an operation goes on,
 * Chip9705CmdAt fetches a register's command word, and the two Update functions each do a
 * read-modify-write bracketed by the host semaphore. Every recorded error carries the calling
 * operation's file and line.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"
#include "qlibc/log.h"

namespace quorhw::ebox {

std::optional<int> ChipOpenAt(const char *file, int line, EBoxHandle *handle, int failed, int recovering,
			      bool recordFailure)
{
	if (!handle) {
		QLIBCErrorSet(QLIBC_ERR_BAD_PARAMETERS, file, line);
		return failed;
	}
	// Only kReady falls through to nullopt; the two recovery states return at once with the values
	// the caller chose.
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		if (recordFailure)
			QLIBCErrorSet(QLIBC_ERR_EXEC, file, line);
		return failed;
	case Recovery::kRecovering:
		return recovering;
	case Recovery::kReady:
		break;
	}
	return std::nullopt;
}

int Chip9705CmdAt(const char *file, int line, EBoxHandle *handle, int reg)
{
	if (!handle->RegCmdGet) {
		QLIBCErrorSet(QLIBC_ERR_NOT_IMPLEMENTED, file, line);
		return -1;
	}
	const int cmd = handle->RegCmdGet(handle, reg);
	if (cmd == QUOR_EBOX_9705_CMD_BAD) {
		QLIBCErrorSet(QLIBC_ERR_EXEC, file, line);
		return -1;
	}
	return cmd;
}

int Chip9705UpdateAt(const char *file, int line, EBoxHandle *handle, int reg, int cmd, int bits, int replaced)
{
	if (!SlotWait(handle)) {
		QLIBCErrorSet(QLIBC_ERR_EXEC, file, line);
		return 0;
	}
	int result = 0;
	int current = 0;
	if (!EBoxGpioInfoGet(reg, handle, &current, QUOR_EBOX_UNLOCKED)) {
		QLIBCErrorSet(QLIBC_ERR_EXEC, file, line);
	} else {
		// Example: current 0x1AB, replaced 0x0F and bits 0x05 keep 0xA0 from the read, so value is
		// cmd | 0xA5.
		int value = cmd | bits | (current & k9705RegisterBits & ~replaced);
		if (reg == 20)
			value &= ~k9705PowerPulse;
		if (EBoxGpioInfoSet(handle, value, QUOR_EBOX_UNLOCKED))
			result = 1;
		else
			QLIBCErrorSet(QLIBC_ERR_EXEC, file, line);
	}
	// Signal runs even when the read or the write failed, so a semaphore taken by Wait is always
	// given back.
	if (!SlotSignal(handle))
		QLIBCErrorSet(QLIBC_ERR_EXEC, file, line);
	return result;
}

int Chip3xxxUpdateAt(const char *file, int line, EBoxHandle *handle, int bits, int replaced, Report report)
{
	if (!SlotWait(handle)) {
		if (report == Report::kLog)
			syslog(LOG_ERR, "%s:%d Wait fail", file, line);
		else
			QLIBCErrorSet(QLIBC_ERR_EXEC, file, line);
		return 0;
	}
	int result = 0;
	int word = 0;
	// When the input read fails, nothing is written, result stays 0, and no error is recorded
	// here.
	if (EBox3xxxAllInputInfoGet(handle, &word))
		result = EBoxGpioInfoSet(handle, bits | (Chip3xxxHeldOutputs(word) & ~replaced), QUOR_EBOX_UNLOCKED) ? 1 : 0;
	if (!SlotSignal(handle)) {
		if (report == Report::kLog)
			syslog(LOG_ERR, "%s:%d Signal fail", file, line);
		else
			QLIBCErrorSet(QLIBC_ERR_EXEC, file, line);
	}
	return result;
}

} // namespace quorhw::ebox
