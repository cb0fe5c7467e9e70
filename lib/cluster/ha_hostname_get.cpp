#include <cerrno>
#include <climits>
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
		const int n = len > INT_MAX ? INT_MAX : static_cast<int>(len);
		// Callers put the name into command lines and paths: only a plain one
		// leaves here (empty means no such node).
		if (HAConfGet(local ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, 0, buf, n) != 0 ||
		    (buf[0] != '\0' && !HAHostNameCheck("conf", buf))) {
			if (buf)
				buf[0] = '\0';
			HA_LOG(ERROR, "conf", "Failed to get host from conf.");
			return -1;
		}
		return 0;
	}
	// Without the cluster both nodes are this one: its live short name.
	if (HANetLnxGetHostname(buf) < 0) {
		HA_LOG(ERROR, "conf", "Failed to get hostname." HA_ERR_STATE_FORMAT, HA_ERR_STATE_ARGS);
		return -1;
	}
	return 0;
}
