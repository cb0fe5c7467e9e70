/*
 * Pulses bit 5 of register 17 to mute the supply buzzer while holding the slot. The other LED bits
 * are read first and kept.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;
using quorhw::PauseUs;

extern "C" int EBox9705PsuBuzzerMute(EBoxHandle *handle)
{
	if (const auto stop = ChipOpen(handle, 0, 1, true))
		return *stop;
	const int cmd = Chip9705Cmd(handle, 17);
	if (cmd < 0)
		return 0;
	if (!SlotWait(handle)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	int result = 0;
	int current = 0;
	// The read is unlocked because the slot is already held.
	if (!EBoxGpioInfoGet(17, handle, &current, QUOR_EBOX_UNLOCKED)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
	} else {
		// Bit 5 pulsed high mutes the supplies' buzzer; the other LEDs stay.
		const int v = cmd | (current & k9705RegisterBits & ~0x20);
		// The three writes are the kept bits, then the kept bits with bit 5, then the kept bits
		// again, 10 microseconds apart.
		const int words[] = {v, v | 0x20, v};
		result = 1;
		for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); ++i) {
			if (i)
				PauseUs(10);
			if (!EBoxGpioInfoSet(handle, words[i], QUOR_EBOX_UNLOCKED)) {
				QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
				result = 0;
				break;
			}
		}
	}
	// A failed release is recorded but does not change the result.
	if (!SlotSignal(handle))
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
	return result;
}
