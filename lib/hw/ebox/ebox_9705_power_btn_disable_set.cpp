/*
 * Sets the power button's disabled state in bit 5 of register 20, writing only when the state
 * differs.
 */
#include "ebox_chip_internal.h"
#include "qlibc/error.h"

using namespace quorhw::ebox;

extern "C" int EBox9705PowerBtnDisableSet(EBoxHandle *handle, int disable)
{
	if (const auto stop = ChipOpen(handle, 0, 1, true))
		return *stop;
	const int cmd = Chip9705Cmd(handle, 20);
	if (cmd < 0)
		return 0;
	// Any other value would be shifted into the neighbouring outputs.
	if (disable != 0 && disable != 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	if (!handle->IsPowerBtnDisabled) {
		QLIBC_ERR_RECORD(QLIBC_ERR_NOT_IMPLEMENTED);
		return 0;
	}
	const int state = handle->IsPowerBtnDisabled(handle);
	if (state == -1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return 0;
	}
	// Already in the wanted state: success without a write.
	if (state == disable)
		return 1;
	// disable 1 becomes 0x20 and 0 clears that bit.
	return Chip9705Update(handle, 20, cmd, disable << 5, 0x20);
}
