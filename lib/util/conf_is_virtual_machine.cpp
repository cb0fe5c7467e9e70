#include <cstring>

#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
int gComputed = 0;
int gValue = 0;

// Board ids of the virtual platforms.
constexpr const char *kVirtualIds[] = {"vplata64", "vplatb64", "vplatc"};
}

// Read once per process; a failed read is not retried.
extern "C" int QLIBCConfIsVirtualMachine(void)
{
	if (!gComputed) {
		char value[16] = {};
		if (QLIBCFileGetKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, "quorbios", value, sizeof(value), 0) > 0) {
			for (const char *id : kVirtualIds) {
				if (strcmp(value, id) == 0)
					gValue = 1;
			}
		}
		gComputed = 1;
	}
	return gValue;
}
