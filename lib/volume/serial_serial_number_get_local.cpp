#include "quorsdk/serial.h"

// Always reads the kernel's plain serial, skipping the cluster, dual-head and file checks of
// QUORSerialNumberGet.
extern "C" int QUORSerialNumberGetLocal(char *buf, int len)
{
	return QUORKernelSerialNumberGet(buf, len, SERIAL_NUMBER_KIND_PLAIN);
}
