#include "qlibc/feature.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_running.h"
#include "quorsdk/serial.h"

// Returns the cluster's custom serial while the cluster runs, -1 on a dual-head platform, and the
// kernel's custom serial otherwise.
extern "C" int QUORCustomSerialNumberGet(char *buf, int len)
{
	if (HAIsRunning() == 1)
		return HAGetSN(1, buf, len);
	if (QLIBCConfSupportDualHead())
		return -1;
	return QUORKernelSerialNumberGet(buf, len, SERIAL_NUMBER_KIND_CUSTOM);
}
