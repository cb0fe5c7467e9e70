#include <strings.h>

#include "qlibc/keyvalue.h"

extern "C" int QLIBCConfKeyIsYes(const char *key)
{
	if (!key)
		return 0;
	// Five bytes: "yes" in any case fits, anything longer fails the read and counts as no.
	char value[5] = {};
	if (QLIBCFileGetKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, key, value, sizeof(value), 0) <= 0)
		return 0;
	return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
