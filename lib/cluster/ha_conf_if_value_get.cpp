/*
 * Reads one of four per-interface settings of the named interface from the configuration into buf.
 * It picks the bonded or the plain key group by the interface's kind.
 */
#include <cerrno>
#include <cstring>

#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_host.h"

extern "C" int HAConfIfValueGet(int what, const char *ifname, char *buf, int len)
{
	// A negative what would pick a key of another group.
	if (!buf || !ifname || len < 1 || what < 0 || what > 3) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	int kindIndex[2];
	if (HAIfKindIndexGet(ifname, kindIndex) != 0)
		return -1;
	const bool bonded = kindIndex[0] == HA_IF_KIND_BOND || kindIndex[0] == HA_IF_KIND_OVS_BOND;
	const HAConfType first = bonded ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF;
	// what (0..3) counts from the group's first type, and kindIndex[1] picks the key's index; e.g.
	// a bond with what 2 reads HA_CONF_HA_BOND_IF + 2 at that index.
	return HAConfGet(first + what, kindIndex[1], buf, len);
}
