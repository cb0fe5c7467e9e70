/*
 * Holds the key name of each real configuration type in type order, and the set of types that also
 * go to the cache, which HAConfTypeIsCached searches.
 */
#include <algorithm>
#include <iterator>

#include "ha_conf_internal.h"

// A name's position is its type number, so entries must follow HAConfType order; the callers
// append the index for indexed types.
const char *const kHAConfKeyNames[HA_CONF_MAC1 + 1] = {
	"drbd_if", "drbd_if_origin", "drbd_ip0", "drbd_ip1", "drbd_netmask",
	"drbd_bond_mode_origin", "drbd_mtu_origin", "host0", "host1", "ip0",
	"ip1", "ping_serv_ip", "corosync_key", "ha_sn", "ha_sn_custom",
	"ha_model", "ha_unique", "ha_hostname", "ha_if_main", "ha_gateway",
	"begin_time", "is_hybrid", "model_group", "model0", "model1",
	"maxdisks0", "maxdisks1", "sn0", "sn1", "lan_num",
	"ha_if", "ha_ip", "ha_netmask", "ha_if_enabled", "ha_bond_if",
	"ha_bond_ip", "ha_bond_netmask", "ha_bond_if_enabled", "ha_mac_", "mac0_",
	"mac1_",
};

namespace {

// Every real type but corosync_key, which must never sit in a file under /tmp.
constexpr HAConfType kCachedTypes[] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20,
	21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
};
// The list is 0..40 with 12 (corosync_key) left out, so the assert catches an entry added or
// dropped by mistake.
static_assert(std::size(kCachedTypes) == 40);

} // namespace

bool HAConfTypeIsCached(HAConfType type) noexcept
{
	// A linear search over the forty entries; a type outside them, such as a virtual one, counts
	// as not cached.
	return std::find(std::begin(kCachedTypes), std::end(kCachedTypes), type) != std::end(kCachedTypes);
}
