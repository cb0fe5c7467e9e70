#include <cstring>

#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
int gComputed = 0;
int gValue = 0;
}

// Exactly "yes", case-sensitive; read once per process, a failed read is not retried.
extern "C" int QLIBCConfIsOruZms(void)
{
	if (!gComputed) {
		char value[16] = {};
		if (QLIBCFileGetKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, "oru_zms", value, sizeof(value), 0) > 0 &&
		    memcmp(value, "yes", 4) == 0)
			gValue = 1;
		gComputed = 1;
	}
	return gValue;
}
