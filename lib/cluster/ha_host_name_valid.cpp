/*
 * 1 for a name of 1 to HA_HOSTNAME_LEN-1 letters, digits and hyphens that does not start with a
 * hyphen; else 0.
 */
#include <cstddef>

#include "quorha/ha_host.h"

extern "C" int HAHostNameValid(const char *name)
{
	if (!name || name[0] == '\0' || name[0] == '-')
		return 0;
	for (size_t n = 0; name[n] != '\0'; ++n) {
		char c = name[n];
		bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
		if (!allowed || n >= HA_HOSTNAME_LEN - 1)
			return 0;
	}
	return 1;
}
