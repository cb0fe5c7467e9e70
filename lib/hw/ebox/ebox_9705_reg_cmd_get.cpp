/*
 * Turns a register in the FIRST to LAST range into its offset from FIRST, shifted into command
 * position.
 */
#include "quorhw/ebox.h"

extern "C" int EBox9705RegCmdGet(EBoxHandle *, int reg)
{
	// Registers outside the range give QUOR_EBOX_9705_CMD_BAD.
	if (reg < QUOR_EBOX_9705_REG_FIRST || reg > QUOR_EBOX_9705_REG_LAST)
		return QUOR_EBOX_9705_CMD_BAD;
	return (reg - QUOR_EBOX_9705_REG_FIRST) << QUOR_EBOX_9705_CMD_SHIFT;
}
