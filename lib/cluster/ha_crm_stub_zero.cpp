/*
 * Does nothing and returns 0 on every call.
 */
#include "quorha/ha_crm.h"

extern "C" int HACrmStubZero(void)
{
	return 0;
}
