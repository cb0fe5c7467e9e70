#include "qlibc/log.h"
#include "quorhw/ebox_unit.h"

// The unit has no semaphore: its chip operations take their chips' own.
extern "C" int EBoxUnitWait(EBoxHandle *)
{
	QLOG(LOG_ERR, "This function should not be called!!!");
	return 1;
}
