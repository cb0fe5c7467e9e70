/*
 * Lists the enabled HA interfaces from the configuration into a caller array of exactly
 * HA_INTERFACE_COUNT entries and returns how many it filled. At each configuration index it tries
 * the plain key set, then the bond set. The list is zeroed first, and filling stops once it is
 * full. An enabled flag that is unreadable or not "true" skips that entry.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_bind.h"
#include "quorha/ha_conf.h"

namespace {

// The key set of one kind of interface: name, address, netmask, enabled flag.
struct IfKeys {
	HAConfType name, ip, netmask, enabled;
};

constexpr IfKeys kPlain = {HA_CONF_HA_IF, HA_CONF_HA_IP, HA_CONF_HA_NETMASK, HA_CONF_HA_IF_ENABLED};
constexpr IfKeys kBond = {HA_CONF_HA_BOND_IF, HA_CONF_HA_BOND_IP, HA_CONF_HA_BOND_NETMASK,
			  HA_CONF_HA_BOND_IF_ENABLED};

bool IsEnabled(const IfKeys &keys, int i)
{
	char value[HA_CONF_VALUE_MAX] = {};
	if (HAConfGet(keys.enabled, i, value, sizeof(value)) != 0) {
		if (keys.enabled == HA_CONF_HA_IF_ENABLED)
			HA_LOG(ERROR, "util", "Failed to get if from conf. %d.", i);
		else
			HA_LOG(ERROR, "util", "Failed to get bond if from conf. %d.", i);
		return false;
	}
	// Only the exact text "true" enables; "TRUE" or "1" do not.
	return strcmp(value, "true") == 0;
}

// A field that cannot be read stays empty; the entry still counts.
void Fill(const IfKeys &keys, int i, HAInterface *entry)
{
	if (HAConfGet(keys.name, i, entry->name, sizeof(entry->name)) != 0) {
		entry->name[0] = '\0';
		HA_LOG(ERROR, "util", "Failed to get if from conf. %d.", i);
	}
	if (HAConfGet(keys.ip, i, entry->ip, sizeof(entry->ip)) != 0) {
		entry->ip[0] = '\0';
		HA_LOG(ERROR, "util", "Failed to get ip from conf. %d.", i);
	}
	if (HAConfGet(keys.netmask, i, entry->netmask, sizeof(entry->netmask)) != 0) {
		entry->netmask[0] = '\0';
		HA_LOG(ERROR, "util", "Failed to get if from conf. %d.", i);
	}
}

} // namespace

extern "C" int HAInterfaceListGet(HAInterface list[HA_INTERFACE_COUNT], int count)
{
	if (!list || count != HA_INTERFACE_COUNT) {
		HA_LOG(ERROR, "util", "%s", strerror(EINVAL));
		return -1;
	}
	HAPriorityBoost boost;
	memset(list, 0, sizeof(HAInterface) * HA_INTERFACE_COUNT);
	int n = 0;
	// Up to 24 interfaces may be enabled; the list holds the first 12.
	for (int i = 0; i < HA_CONF_INDEX_COUNT && n < HA_INTERFACE_COUNT; ++i) {
		// With plain and bond both enabled at indexes 0 and 1, the list reads plain0, bond0,
		// plain1, bond1.
		for (const IfKeys *keys : {&kPlain, &kBond}) {
			if (n < HA_INTERFACE_COUNT && IsEnabled(*keys, i))
				Fill(*keys, i, &list[n++]);
		}
	}
	return n;
}
