/* This node's host names and the kind and index of a network interface name. */
#ifndef QUORHA_HA_HOST_H
#define QUORHA_HA_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Host names are at most 63 characters. */
#define HA_HOSTNAME_LEN 64

/* Saved own host name, written by the cluster package. */
#define HA_HOSTNAME_ORIGINAL_TMP "/tmp/.ha.hostname.original"
#define HA_HOSTNAME_ORIGINAL_SAVED "/var/lib/ha/ha.hostname.original"

/* Kind of an interface by the start of its name. */
typedef enum HAIfKind {
	HA_IF_KIND_ETH = 0,      /* "eth", "ntb_eth" */
	HA_IF_KIND_BOND = 1,     /* "bond" */
	HA_IF_KIND_OVS_ETH = 2,  /* "ovs_eth" */
	HA_IF_KIND_OVS_BOND = 3, /* "ovs_bond" */
	HA_IF_KIND_UNKNOWN = 4,
} HAIfKind;

/* 1 when name is a plain host name, else 0 (also for NULL): 1 to 63 letters,
 * digits and "-", not starting with "-". A host name goes into command lines,
 * XPath and XML texts and file names, on this node and on its peer: anything
 * beyond this alphabet could change their meaning. */
int HAHostNameValid(const char *name);

/* Live short host name: 1 in buf, 0 empty, -1 failed (error state set). */
int HANetLnxGetHostname(char buf[HA_HOSTNAME_LEN]);

/* Own host name (saved, else live): 1 in buf, 0 empty, -1 failed. */
int HAOriginalHostnameGet(char buf[HA_HOSTNAME_LEN]);

/* HA_IF_KIND_UNKNOWN for NULL or an unknown prefix. */
HAIfKind HAIfKindGet(const char *ifname);

/* 0 with result[0] the kind and result[1] the index, -1 failed. */
int HAIfKindIndexGet(const char *ifname, int result[2]);

#ifdef __cplusplus
}
#endif

#endif
