/* The cluster configuration file, its key selectors, the value cache and
 * the cluster's serial number. */
#ifndef QUORHA_HA_CONF_H
#define QUORHA_HA_CONF_H

#include <stdint.h>

#include "quorha/ha_status.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HA_CONF_PATH "/usr/quor/etc/packages/Pairguard/ha.conf"
#define HA_CONF_CACHE_PATH "/tmp/.ha.conf"
#define HA_CONF_DEFAULT_PATH "/var/packages/Pairguard/target/etc/ha.conf"

/* Key buffer and value buffer sizes of the configuration readers. */
#define HA_CONF_KEY_MAX 32
#define HA_CONF_VALUE_MAX 1024
/* Indexed keys exist for the indices 0 to HA_CONF_INDEX_COUNT - 1. */
#define HA_CONF_INDEX_COUNT 12

/* Types 0-29 are plain keys, 30-40 indexed keys ("%s%d"), 41-48 virtual
 * types resolved by the host direction, 49 and above invalid. */
typedef int32_t HAConfType;
enum {
	HA_CONF_DRBD_IF = 0,
	HA_CONF_DRBD_IF_ORIGIN = 1,
	HA_CONF_DRBD_IP0 = 2,
	HA_CONF_DRBD_IP1 = 3,
	HA_CONF_DRBD_NETMASK = 4,
	HA_CONF_DRBD_BOND_MODE_ORIGIN = 5,
	HA_CONF_DRBD_MTU_ORIGIN = 6,
	HA_CONF_HOST0 = 7,
	HA_CONF_HOST1 = 8,
	HA_CONF_IP0 = 9,
	HA_CONF_IP1 = 10,
	HA_CONF_PING_SERV_IP = 11,
	HA_CONF_COROSYNC_KEY = 12,
	HA_CONF_HA_SN = 13,
	HA_CONF_HA_SN_CUSTOM = 14,
	HA_CONF_HA_MODEL = 15,
	HA_CONF_HA_UNIQUE = 16,
	HA_CONF_HA_HOSTNAME = 17,
	HA_CONF_HA_IF_MAIN = 18,
	HA_CONF_HA_GATEWAY = 19,
	HA_CONF_BEGIN_TIME = 20,
	HA_CONF_IS_HYBRID = 21,
	HA_CONF_MODEL_GROUP = 22,
	HA_CONF_MODEL0 = 23,
	HA_CONF_MODEL1 = 24,
	HA_CONF_MAXDISKS0 = 25,
	HA_CONF_MAXDISKS1 = 26,
	HA_CONF_SN0 = 27,
	HA_CONF_SN1 = 28,
	HA_CONF_LAN_NUM = 29,
	HA_CONF_HA_IF = 30,
	HA_CONF_HA_IP = 31,
	HA_CONF_HA_NETMASK = 32,
	HA_CONF_HA_IF_ENABLED = 33,
	HA_CONF_HA_BOND_IF = 34,
	HA_CONF_HA_BOND_IP = 35,
	HA_CONF_HA_BOND_NETMASK = 36,
	HA_CONF_HA_BOND_IF_ENABLED = 37,
	HA_CONF_HA_MAC = 38,
	HA_CONF_MAC0 = 39,
	HA_CONF_MAC1 = 40,
	HA_CONF_LOCAL_DRBD_IP = 41,
	HA_CONF_REMOTE_DRBD_IP = 42,
	HA_CONF_LOCAL_HOST = 43,
	HA_CONF_REMOTE_HOST = 44,
	HA_CONF_LOCAL_IP = 45,
	HA_CONF_REMOTE_IP = 46,
	HA_CONF_LOCAL_MAC = 47,
	HA_CONF_REMOTE_MAC = 48,
	HA_CONF_INVALID = 49
};

int HAConfKeyNameGet(HAConfType type, unsigned int index, char key[HA_CONF_KEY_MAX]);
int HAConfFileKeyRead(const char *file, const char *key, char value[HA_CONF_VALUE_MAX]);
int HAConfTypeMap(unsigned int type, HAConfType *real);
int HAConfHostDirectionGet(void);
HAConfType HANodeTypeToConfType(HANodeType type);
int HAConfGet(HAConfType type, int index, char *buf, int len);
int HAConfSet(HAConfType type, int index, const char *value);
int HAGetSN(int custom, char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
