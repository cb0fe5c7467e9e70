/*
 * Turns a register number into a command by shifting it left, done unsigned so that high bits do
 * not overflow a signed shift.
 */
#include "quorhw/ebox.h"

extern "C" int EBox3xxxRegCmdGet(EBoxHandle *, int reg)
{
	return static_cast<int>(static_cast<unsigned>(reg) << QUOR_EBOX_3XXX_CMD_SHIFT);
}
