/*
 * Builds one status word from registers 3 or 6, 4 and 5, read without taking the lock. The word is
 * stored only when the unit is powered on. Any failure returns 0 and leaves the word at 0.
 */
#include <cstring>

#include "ebox_internal.h"
#include "qlibc/log.h"

using namespace quorhw::ebox;

namespace {

// Their cascaded units report on register 6 instead of 3.
const char *const kCascadeModels[] = {"XU06", "XU07", "XU17", nullptr};

} // namespace

extern "C" int EBox3xxxAllInputInfoGet(EBoxHandle *handle, int *word)
{
	if (!handle || !word)
		return 0;
	*word = 0;
	char unique[QUOR_EBOX_ID_SIZE];
	char emid[QUOR_EBOX_ID_SIZE];
	if (!EBoxDeviceUniqueGet(handle, unique, sizeof(unique)) || !EBoxDeviceEmidGet(handle, emid, sizeof(emid)))
		return 0;
	// A cascade model whose emid is not "0" is read from register 6.
	const int source = ModelIn(unique, kCascadeModels) && strcmp(emid, "0") != 0 ? 6 : 3;
	int value = 0;
	if (!EBoxGpioInfoGet(source, handle, &value, QUOR_EBOX_UNLOCKED))
		return 0;
	if (!handle->IsPowerOn) {
		QLOG(LOG_ERR, "IsPowerOn is not implemented");
		return 0;
	}
	// IsPowerOn judges the value just read. Only a unit that is on (1) goes on to build the word.
	if (handle->IsPowerOn(handle, &value) != 1)
		return 0;
	// Input bits from bit 2 upward land at bit 0 upward.
	int out = value >> 2;
	int reg = 0;
	if (!EBoxGpioInfoGet(4, handle, &reg, QUOR_EBOX_UNLOCKED))
		return 0;
	// Register 4 bit 3 goes to bit 5 and bit 4 goes to bit 10. Register 5 bits 2 and 3 go to bits
	// 11 and 12, and its bit 4 goes to bit 15. For example, register 5 = 0x1C adds 0x9800.
	out |= ((reg >> 3) & 1) << 5;
	out |= ((reg >> 4) & 1) << 10;
	if (!EBoxGpioInfoGet(5, handle, &reg, QUOR_EBOX_UNLOCKED))
		return 0;
	out |= ((reg >> 2) & 3) << 11;
	out |= ((reg >> 4) & 1) << 15;
	*word = out;
	return 1;
}
