#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_host.h"

extern "C" int HAConfHostDirectionGet(void)
{
	HAPriorityBoost boost;
	char host0[HA_HOSTNAME_LEN] = {};
	if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0)) != 0) {
		HA_LOG(ERROR, "conf", "Failed to get conf %s", "host0");
		return -1;
	}
	char own[HA_HOSTNAME_LEN] = {};
	if (HAOriginalHostnameGet(own) < 1) {
		HA_LOG(ERROR, "conf", "Failed to get host name");
		return -1;
	}
	// A node named neither host0 nor host1 counts as host1's side.
	return strcmp(host0, own) == 0 ? 0 : 1;
}
