#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
int gAnswer = -1; // anything but 0 or 1: not known yet
}

extern "C" int QLIBCConfIsRootOnIsolatedDisk(void)
{
	if (gAnswer != 0 && gAnswer != 1)
		gAnswer = QLIBCConfKeyIsYes("root_on_isolated_disk") ? 1 : 0;
	return gAnswer;
}
