#include "qlibc/log.h"
#include "quorhw/ebox_unit.h"

// The unit has no semaphore: its chip operations give back their chips' own.
extern "C" int EBoxUnitSignal(EBoxHandle *)
{
	QLOG(LOG_ERR, "This function should not be called!!!.");
	return 1;
}
