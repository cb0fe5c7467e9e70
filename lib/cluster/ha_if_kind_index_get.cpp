/*
 * Puts the interface's kind in result[0] and its number in result[1]. The sscanf skips up to 8
 * lowercase letters or underscores and then reads up to two digits, so "ovs_bond3" gives 3 and
 * "eth123" gives 12.
 */
#include <cstdio>

#include "ha_internal.h"
#include "qlibc/error.h"
#include "quorha/ha_host.h"

extern "C" int HAIfKindIndexGet(const char *ifname, int result[2])
{
	if (!ifname || !result) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	result[0] = HAIfKindGet(ifname);
	if (result[0] == HA_IF_KIND_UNKNOWN) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_INTERFACE);
		return -1;
	}
	if (sscanf(ifname, "%*8[a-z_]%2d", &result[1]) != 1) {
		HA_LOG(ERROR, "util", "Failed to get index from %s", ifname);
		return -1;
	}
	return 0;
}
