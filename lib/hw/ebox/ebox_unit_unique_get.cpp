/*
 * Returns the first chip's model text, or the unknown-model text without one.
 */
#include "quorhw/ebox_unit.h"

extern "C" const char *EBoxUnitUniqueGet(EBoxHandle *unit)
{
	EBoxHandle *chip = unit ? unit->next : nullptr;
	return chip && chip->UniqueGet ? chip->UniqueGet(chip) : QUOR_EBOX_MODEL_UNKNOWN;
}
