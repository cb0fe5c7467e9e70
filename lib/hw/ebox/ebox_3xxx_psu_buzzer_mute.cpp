/*
 * Pulses the supply buzzer's mute output while holding the slot. It reads the current outputs
 * first so they can be written back unchanged.
 */
#include "ebox_chip_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;
using quorhw::PauseUs;

extern "C" int EBox3xxxPsuBuzzerMute(EBoxHandle *handle)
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
	// The slot stays held from the read through all three writes, and it is released on every path
	// once taken.
	if (!SlotWait(handle)) {
		QLOG(LOG_ERR, "Wait fail");
		return 0;
	}
	int result = 0;
	int word = 0;
	if (EBox3xxxAllInputInfoGet(handle, &word)) {
		// Bit 13 pulsed high mutes the supplies' buzzer; the other outputs stay.
		const int v = Chip3xxxHeldOutputs(word);
		// Three writes, 10 microseconds apart: the held outputs, then the same with the pulse bit,
		// then the held outputs again.
		const int words[] = {v, v | k3xxxBuzzerPulse, v};
		result = 1;
		// The first failed write stops the sequence and makes the result 0.
		for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); ++i) {
			if (i)
				PauseUs(10);
			if (!EBoxGpioInfoSet(handle, words[i], QUOR_EBOX_UNLOCKED)) {
				result = 0;
				break;
			}
		}
	}
	// A failed release is only logged and does not change the result.
	if (!SlotSignal(handle))
		QLOG(LOG_ERR, "Signal fail");
	return result;
}
