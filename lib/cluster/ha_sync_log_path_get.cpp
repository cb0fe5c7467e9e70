/*
 * Builds the path of a side's sync log. HA logs take the prefix "quorha_" and logset logs take
 * "quorlogset_". Host0's side uses the left format and host1's side the right. LOCAL and REMOTE
 * are placed by comparing this machine's original host name with the configured host0 and host1.
 * It returns 0, or -1 when the cluster is down, the kind or node can't be resolved, or the path
 * doesn't fit in buf.
 */
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_bind.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_host.h"
#include "quorha/ha_running.h"

namespace {

enum class Side { Unresolved, Left, Right };

bool Same(const char *a, const char *b)
{
	return strncmp(a, b, HA_HOSTNAME_LEN) == 0;
}

Side Resolve(HANodeType node, const char *own, const char *host0, const char *host1)
{
	switch (node) {
	case HA_NODE_LOCAL:
		// Example: the own name equals host1, so LOCAL resolves to Right and REMOTE to Left.
		return Same(host0, own) ? Side::Left : Same(host1, own) ? Side::Right : Side::Unresolved;
	case HA_NODE_REMOTE:
		return Same(host0, own) ? Side::Right : Same(host1, own) ? Side::Left : Side::Unresolved;
	case HA_NODE_HOST0:
		return Side::Left;
	case HA_NODE_HOST1:
		return Side::Right;
	default:
		return Side::Unresolved;
	}
}

} // namespace

extern "C" int HASyncLogPathGet(HANodeType node, int kind, char *buf, int len)
{
	if (node == 0) {
		HA_LOG(WARN, "util", "Unknown node type");
		return -1;
	}
	if (HAIsRunning() != 1 || HAIsDaemonAlive() != 1) {
		HA_LOG(WARN, "util", "HA is not running");
		return -1;
	}
	char own[HA_HOSTNAME_LEN] = {};
	Side side = Side::Unresolved;
	const bool ownKnown = HAOriginalHostnameGet(own) >= 1;
	if (!ownKnown) {
		HA_LOG(ERROR, "util", "Failed to get host name");
	} else {
		char host0[HA_HOSTNAME_LEN] = {}, host1[HA_HOSTNAME_LEN] = {};
		if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0)) != 0)
			host0[0] = '\0';
		if (HAConfGet(HA_CONF_HOST1, 0, host1, sizeof(host1)) != 0)
			host1[0] = '\0';
		side = Resolve(node, own, host0, host1);
	}
	const char *prefix = kind == HA_SYNC_LOG_KIND_HA ? "quorha_" : kind == HA_SYNC_LOG_KIND_LOGSET ? "quorlogset_" : nullptr;
	if (!prefix) {
		HA_LOG(ERROR, "util", "Failed to get log prefix");
		return -1;
	}
	if (side == Side::Unresolved) {
		const bool named = node == HA_NODE_LOCAL || node == HA_NODE_REMOTE;
		// The type is logged as 0 when the own name is unknown or the node was LOCAL or REMOTE.
		HA_LOG(ERROR, "util", "Unknown node type: %d", !ownKnown || named ? 0 : node);
		return -1;
	}
	const char *format = side == Side::Left ? HA_SYNC_LOG_LEFT_FORMAT : HA_SYNC_LOG_RIGHT_FORMAT;
	return HASnprintf(buf, len, format, prefix) < 0 ? -1 : 0;
}
