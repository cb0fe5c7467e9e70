#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
int gComputed = 0;
int gValue = 0;
}

// Read once per process; a failed read is not retried.
extern "C" int QLIBCConfSupportQuordriveAbility(void)
{
	if (!gComputed) {
		gValue = QLIBCConfKeyIsYes("support_quordrive_ability");
		gComputed = 1;
	}
	return gValue;
}
