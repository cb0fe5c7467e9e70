/*
 * Finds which fans have failed by sampling the fan bits three times, 100 ms apart, while the unit
 * is on. It returns a bit mask of fans, 0 when the unit is off or recovering, or -1 on error. The
 * model decides which register to read and whether bits 0 and 2 are swapped.
 */
#include <cstdlib>
#include <cstring>

#include "ebox_chip_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;
using quorhw::PauseUs;

namespace {

// Their fan bits come from register 6, and XU06 and XU07 wire fans 0 and 2
// the other way round.
const char *const kRegister6Models[] = {QUOR_EBOX_MODEL_PREFIX "XU06", QUOR_EBOX_MODEL_PREFIX "XU07",
					QUOR_EBOX_MODEL_PREFIX "XU17", nullptr};
const char *const kSwappedModels[] = {QUOR_EBOX_MODEL_PREFIX "XU06", QUOR_EBOX_MODEL_PREFIX "XU07", nullptr};

// For each fan, how many samples saw its bit clear and how many saw it set.
struct Counts {
	int clear;
	int set;
};

} // namespace

extern "C" int EBox3xxxWhichFanErrSampling(EBoxHandle *handle, int *)
{
	if (!handle)
		return -1;
	switch (RecoveryCheck(handle)) {
	case Recovery::kFailed:
		return -1;
	case Recovery::kRecovering:
		return 0;
	case Recovery::kReady:
		break;
	}
	if (!handle->FanCountGet)
		return -1;
	// A zero or negative fan count is returned as it is.
	int fans = handle->FanCountGet(handle);
	if (fans <= 0)
		return fans;
	// One bit per fan in a register: no more than it holds.
	if (fans > 30)
		fans = 30;
	// calloc zeroes the counts, so the sample loop starts from nothing.
	Counts *counts = static_cast<Counts *>(calloc(static_cast<size_t>(fans), sizeof(Counts)));
	if (!counts)
		return -1;
	int result = -1;
	// Without UniqueGet the result stays -1.
	if (handle->UniqueGet) {
		const char *model = handle->UniqueGet(handle);
		const int reg = ModelIn(model, kRegister6Models) ? 6 : 1;
		result = 0;
		// counts[0] grows by one every sample, so the loop stops after three samples.
		while (counts[0].clear + counts[0].set < 3) {
			int v = 0;
			if (!EBoxGpioInfoGet(reg, handle, &v, QUOR_EBOX_LOCKED)) {
				result = -1;
				break;
			}
			if (!handle->IsPowerOn) {
				QLOG(LOG_ERR, "IsPowerOn is not implemented");
				result = -1;
				break;
			}
			// A unit that is not on ends sampling with 0 and no mask.
			if (handle->IsPowerOn(handle, &v) != 1) {
				result = 0;
				break;
			}
			// Fan bits start at bit 2 of the value.
			const int bits = v >> 2;
			for (int i = 0; i < fans; ++i) {
				if (bits & (1 << i))
					++counts[i].set;
				else
					++counts[i].clear;
			}
			PauseUs(100000);
		}
		// Only a full run of three samples yields a mask. A fan is flagged if any sample set its
		// bit.
		if (counts[0].clear + counts[0].set >= 3) {
			int mask = 0;
			for (int i = 0; i < fans; ++i)
				if (counts[i].set)
					mask |= 1 << i;
			if (ModelIn(model, kSwappedModels))
				mask = (mask & ~0x5) | ((mask & 0x1) << 2) | ((mask & 0x4) >> 2);
			result = mask;
		}
	}
	free(counts);
	return result;
}
