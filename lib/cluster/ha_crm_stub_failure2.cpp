/*
 * Does nothing and returns -1 on every call.
 */
#include "quorha/ha_crm.h"

extern "C" int HACrmStubFailure2(void)
{
	return -1;
}
