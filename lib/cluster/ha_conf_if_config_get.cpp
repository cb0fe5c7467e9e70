/*
 * Reads an interface's configured IP, netmask and enabled flag, only while HA reports running. The
 * interface kind chooses between the bonded and the plain key family, and the interface's number
 * is the index. The first read that fails returns -1, and outputs read before it keep their
 * values.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_host.h"
#include "quorha/ha_running.h"

extern "C" int HAConfIfConfigGet(const char *ifname, char *ip, int iplen, char *netmask, int masklen, int *enabled)
{
	if (!ifname || !ip || iplen <= 0 || !netmask || masklen <= 0 || !enabled) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	HAPriorityBoost boost;
	if (HAIsRunning() != 1)
		return -1;
	// kindIndex[0] is the interface kind and kindIndex[1] its number.
	int kindIndex[2];
	if (HAIfKindIndexGet(ifname, kindIndex) != 0) {
		HA_LOG(ERROR, "conf", "Failed to parse interface %s", ifname);
		return -1;
	}
	const bool bonded = kindIndex[0] == HA_IF_KIND_BOND || kindIndex[0] == HA_IF_KIND_OVS_BOND;
	const int idx = kindIndex[1];
	// Cleared first, so a failed lookup, which writes nothing, leaves this output empty.
	memset(ip, 0, static_cast<size_t>(iplen));
	if (HAConfGet(bonded ? HA_CONF_HA_BOND_IP : HA_CONF_HA_IP, idx, ip, iplen) != 0) {
		HA_LOG(ERROR, "conf", "Failed to get ip from conf. [%s] %d.", ifname, idx);
		return -1;
	}
	memset(netmask, 0, static_cast<size_t>(masklen));
	if (HAConfGet(bonded ? HA_CONF_HA_BOND_NETMASK : HA_CONF_HA_NETMASK, idx, netmask, masklen) != 0) {
		HA_LOG(ERROR, "conf", "Failed to get netmask from conf. [%s] %d.", ifname, idx);
		return -1;
	}
	char value[HA_CONF_VALUE_MAX] = {};
	if (HAConfGet(bonded ? HA_CONF_HA_BOND_IF_ENABLED : HA_CONF_HA_IF_ENABLED, idx, value, sizeof(value)) != 0) {
		HA_LOG(ERROR, "conf", "Failed to get if enabled from conf. [%s] %d.", ifname, idx);
		return -1;
	}
	*enabled = strcmp(value, "true") == 0 ? 1 : 0;
	return 0;
}
