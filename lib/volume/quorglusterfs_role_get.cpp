/*
 * Parses the config's "role" value as a decimal number; a non-positive read result is returned
 * unchanged.
 */
#include <cstdlib>

#include "quorsdk/volume.h"

extern "C" int QUORGlusterfsRoleGet(void)
{
	char value[8];
	int rc = QUORGlusterfsConfValueGet("role", value, sizeof(value));
	if (rc <= 0)
		return rc;
	long role = strtol(value, nullptr, 10);
	// A value outside 1 to 15 gives 0; e.g. "16" or "abc" both read as 0.
	return role >= 1 && role <= 15 ? static_cast<int>(role) : 0;
}
