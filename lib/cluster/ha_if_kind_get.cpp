/*
 * Classifies an interface by name prefix; UNKNOWN for NULL or no match.
 */
#include <cstring>

#include "qlibc/error.h"
#include "quorha/ha_host.h"

extern "C" HAIfKind HAIfKindGet(const char *ifname)
{
	if (!ifname) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return HA_IF_KIND_UNKNOWN;
	}
	// In this order: the first prefix that matches decides.
	static const struct {
		const char *prefix;
		HAIfKind kind;
	} kPrefixes[] = {
		{"eth", HA_IF_KIND_ETH},
		{"ntb_eth", HA_IF_KIND_ETH},
		{"bond", HA_IF_KIND_BOND},
		{"ovs_eth", HA_IF_KIND_OVS_ETH},
		{"ovs_bond", HA_IF_KIND_OVS_BOND},
	};
	// Only prefixes are compared, so "eth10" and "ethx" both give ETH; "ovs_eth0" reaches its own
	// entry because no earlier prefix matches it.
	for (const auto &p : kPrefixes)
		if (strncmp(ifname, p.prefix, strlen(p.prefix)) == 0)
			return p.kind;
	return HA_IF_KIND_UNKNOWN;
}
