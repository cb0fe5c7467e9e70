#include "qlibc/feature.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_running.h"
#include "quorsdk/serial.h"

// On a cluster the cluster's serial counts; a dual-head platform has no single one.
extern "C" int QUORSerialNumberGet(char *buf, int len)
{
	if (HAIsRunning() == 1)
		return HAGetSN(0, buf, len);
	if (QLIBCConfSupportDualHead())
		return -1;
	if (QUORSerialIsFromFile())
		return QUORFileSerialNumberGet(buf, len);
	return QUORKernelSerialNumberGet(buf, len, SERIAL_NUMBER_KIND_PLAIN);
}
