#include "quorhw/disk.h"

extern "C" int QUORHostIsBigEndian(void)
{
	// The appliance is little-endian.
	return 0;
}
