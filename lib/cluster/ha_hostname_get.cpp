#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ha_crm_internal.h"
#include "ha_error_state_internal.h"
#include "ha_internal.h"
#include "qlibc/error.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_host.h"
#include "quorha/ha_running.h"

extern "C" int HAHostnameGet(char *buf, unsigned int len, int local)
{
	if (len < HA_HOSTNAME_LEN) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	HAPriorityBoost boost;
	if (HAIsRunning() == 1) {
		// Read whole, so that a name too long for a plain one is refused, not
		// cut to one. Callers put the name into command lines and paths: only a
		// plain one leaves here (empty means no such node).
		char name[HA_CONF_VALUE_MAX] = {};
		if (HAConfGet(local ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, 0, buf ? name : nullptr, sizeof(name)) != 0 ||
		    (name[0] != '\0' && !HAHostNameCheck("conf", name))) {
			if (buf)
				buf[0] = '\0';
			HA_LOG(ERROR, "conf", "Failed to get host from conf.");
			return -1;
		}
		// A plain name is at most 63 characters and len at least 64.
		snprintf(buf, len, "%s", name);
		return 0;
	}
	// Without the cluster both nodes are this one: its live short name.
	if (HANetLnxGetHostname(buf) < 0) {
		HA_LOG(ERROR, "conf", "Failed to get hostname." HA_ERR_STATE_FORMAT, HA_ERR_STATE_ARGS);
		return -1;
	}
	return 0;
}
