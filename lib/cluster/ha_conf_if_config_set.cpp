/*
 * Writes an interface's settings into the configuration and then restarts the IP resources. The
 * bonded or plain key family is chosen from the interface kind, with the interface's number as the
 * index.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_crm.h"
#include "quorha/ha_host.h"
#include "quorha/ha_running.h"

namespace {

void Set(HAConfType type, int index, const char *value)
{
	// A key that cannot be written is passed over: the restart below still runs.
	if (HAConfSet(type, index, value) != 0)
		HA_LOG(ERROR, "conf", "Failed to set config:%d. idx:%d.", type, index);
}

} // namespace

extern "C" int HAConfIfConfigSet(const char *ifname, const char *ip, const char *netmask, int enable)
{
	if (!ifname || !ip || !netmask) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	HAPriorityBoost boost;
	if (HAIsRunning() != 1) {
		HA_LOG(ERROR, "conf", "ha not runnign");
		return -1;
	}
	int kindIndex[2];
	if (HAIfKindIndexGet(ifname, kindIndex) != 0) {
		HA_LOG(ERROR, "conf", "Failed to parse interface %s", ifname);
		return -1;
	}
	const bool bonded = kindIndex[0] == HA_IF_KIND_BOND || kindIndex[0] == HA_IF_KIND_OVS_BOND;
	const int idx = kindIndex[1];
	// Disabling writes only the enabled flag, so the stored interface, IP and netmask stay for a
	// later enable.
	if (enable == 1) {
		Set(bonded ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF, idx, ifname);
		Set(bonded ? HA_CONF_HA_BOND_IP : HA_CONF_HA_IP, idx, ip);
		Set(bonded ? HA_CONF_HA_BOND_NETMASK : HA_CONF_HA_NETMASK, idx, netmask);
	}
	// Any enable value other than 1 stores "false".
	Set(bonded ? HA_CONF_HA_BOND_IF_ENABLED : HA_CONF_HA_IF_ENABLED, idx, enable == 1 ? "true" : "false");
	// Only the restart decides the return value, so keys that failed to write still give 0.
	if (HACrmRestartIP() < 0) {
		HA_LOG(ERROR, "conf", "Failed to restart ip.");
		return -1;
	}
	return 0;
}
