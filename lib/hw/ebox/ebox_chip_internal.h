// Shared by the chip operations of both families: the host semaphore around a
// read-modify-write, and the steps every 9705 register write opens with.
#ifndef QUORHW_EBOX_CHIP_INTERNAL_H
#define QUORHW_EBOX_CHIP_INTERNAL_H

#include <optional>

#include "ebox_internal.h"
#include "quorhw/ebox_chip.h"

namespace quorhw::ebox {

// A chip register holds eight bits; anything above would reach the command
// word of the write.
constexpr int k9705RegisterBits = 0xFF;
// Register 20's power-button pulse: never left set by a merged write.
constexpr int k9705PowerPulse = 0x10;
// 3xxx output word: sixteen bits, of which the two pulses are never held.
constexpr int k3xxxOutputBits = 0xFFFF;
constexpr int k3xxxPowerPulse = 0x40;
constexpr int k3xxxBuzzerPulse = 0x2000;

// Wait and Signal slots when filled; an empty slot is no lock to take.
inline bool SlotWait(EBoxHandle *handle)
{
	return !handle->Wait || handle->Wait(handle);
}
inline bool SlotSignal(EBoxHandle *handle)
{
	return !handle->Signal || handle->Signal(handle);
}

// How the operations open. A NULL handle records QLIBC_ERR_BAD_PARAMETERS and
// answers failed; a failed error-recovery check answers failed, recording
// QLIBC_ERR_EXEC when recordFailure; a recovering unit answers recovering.
// Nothing: the operation goes on. file and line: the calling operation's.
std::optional<int> ChipOpenAt(const char *file, int line, EBoxHandle *handle, int failed, int recovering,
			      bool recordFailure);
#define ChipOpen(...) ChipOpenAt(__FILE_NAME__, __LINE__, __VA_ARGS__)

// The command word of a 9705 register (steps 3 of a write): -1 with
// QLIBC_ERR_NOT_IMPLEMENTED for an empty slot, QLIBC_ERR_EXEC for 255.
// file and line: the calling operation's, for its error and log messages.
int Chip9705CmdAt(const char *file, int line, EBoxHandle *handle, int reg);
#define Chip9705Cmd(...) Chip9705CmdAt(__FILE_NAME__, __LINE__, __VA_ARGS__)

// Under the host semaphore: read reg unlocked, write cmd | bits | the rest of
// the value outside replaced (power pulse cleared on register 20), give the
// semaphore back. 1/0, QLIBC_ERR_EXEC recorded on each failure.
int Chip9705UpdateAt(const char *file, int line, EBoxHandle *handle, int reg, int cmd, int bits, int replaced);
#define Chip9705Update(...) Chip9705UpdateAt(__FILE_NAME__, __LINE__, __VA_ARGS__)

// How a 3xxx output change reports a failed Wait or Signal.
enum class Report { kLog, kError };

// Under the host semaphore: rebuild the output word, write bits | the rest of
// it outside replaced, give the semaphore back. 1/0.
int Chip3xxxUpdateAt(const char *file, int line, EBoxHandle *handle, int bits, int replaced, Report report);
#define Chip3xxxUpdate(...) Chip3xxxUpdateAt(__FILE_NAME__, __LINE__, __VA_ARGS__)

// The rebuilt output word as it may be written back: sixteen bits, pulses off.
inline int Chip3xxxHeldOutputs(int word)
{
	return word & k3xxxOutputBits & ~(k3xxxPowerPulse | k3xxxBuzzerPulse);
}

} // namespace quorhw::ebox

#endif
