#include "quorsdk/serial.h"

// This system is not the container edition: its serial comes from the kernel.
extern "C" int QUORSerialIsFromFile(void)
{
	return 0;
}
