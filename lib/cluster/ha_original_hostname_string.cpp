/*
 * Gives the original host name as a std::string. A failed lookup is only logged, and a failed
 * allocation gives an empty string.
 */
#include <string>

#include "ha_internal.h"
#include "quorha/ha_host.h"

std::string HAOriginalHostnameString(void) noexcept
{
	char name[HA_HOSTNAME_LEN] = {};
	if (HAOriginalHostnameGet(name) != 1)
		HA_LOG(ERROR, "util", "Failed to get hostname.");
	try {
		return std::string(name);
	} catch (...) {
		return std::string();
	}
}
