#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
int gAnswer = -1; // anything but 0 or 1: not known yet
}

extern "C" int QLIBCConfSupportMultipath(void)
{
	if (gAnswer != 0 && gAnswer != 1)
		gAnswer = QLIBCConfKeyIsYes("support_multipath") ? 1 : 0;
	return gAnswer;
}
