#include <cerrno>
#include <cstring>

#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "quorha/ha_conf.h"

extern "C" int HAConfHostSet(const char *host)
{
	if (!host) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	HAPriorityBoost boost;
	// A name that others put into command lines and paths; empty clears it.
	if (host[0] != '\0' && !HAHostNameCheck("conf", host))
		return -1;
	if (HAConfSet(HA_CONF_HA_HOSTNAME, 0, host) != 0) {
		HA_LOG(ERROR, "conf", "Failed to set host to conf");
		return -1;
	}
	return 0;
}
