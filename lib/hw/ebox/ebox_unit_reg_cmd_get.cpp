/*
 * Gets the first chip's command for reg; without one, reg is returned unchanged.
 */
#include "quorhw/ebox_unit.h"

extern "C" int EBoxUnitRegCmdGet(EBoxHandle *unit, int reg)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->RegCmdGet ? chip->RegCmdGet(chip, reg) : reg;
}
