#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
int gComputed = 0;
int gValue = 0;
}

// Read once per process; a failed read is not retried.
extern "C" int QLIBCConfIsUsbtorv(void)
{
	if (!gComputed) {
		gValue = QLIBCConfKeyIsYes("usbtorv");
		gComputed = 1;
	}
	return gValue;
}
