/*
 * Support is judged by whether the first chip has a disabled-state reader; -1 without a chip.
 */
#include "qlibc/error.h"
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitIsSupportPowerBtnDisable(EBoxHandle *unit)
{
	if (!unit) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (!unit->next)
		return -1;
	return unit->next->IsPowerBtnDisabled ? 1 : 0;
}
