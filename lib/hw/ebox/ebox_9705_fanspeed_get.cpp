/*
 * Reads the fan setting from register 20 as a speed. It returns 1 when the unit is off, a fan has
 * failed or a read fails.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705FanspeedGet(EBoxHandle *handle)
{
	if (const auto stop = ChipOpen(handle, 1, 6, false))
		return *stop;
	if (!handle->IsPowerOn || !handle->WhichFanErr) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return 1;
	}
	// Power off, a failed power check, or any fan fault result (including -1) gives 1.
	if (handle->IsPowerOn(handle, nullptr) <= 0 || handle->WhichFanErr(handle, nullptr) != 0)
		return 1;
	int value = 0;
	if (!EBoxGpioInfoGet(20, handle, &value, QUOR_EBOX_LOCKED))
		return 1;
	// The speed settings FanControl writes, back as its speeds.
	static const int kSpeeds[] = {6, 5, 4, 1};
	// The two low bits index the table: for example, setting 2 reads back as 4.
	return kSpeeds[value & 0x3];
}
