/* The cluster configuration file, its key selectors, the value cache and
 * the cluster's serial number. */
#ifndef QUORHA_HA_CONF_H
#define QUORHA_HA_CONF_H

#include <stdint.h>

#include "qlibc/szhash.h"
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

/* The whole configuration as one record: every key as a zero-terminated text
 * cut to its field, indexed keys as twelve fields each (element i holds the
 * key with index i). */
typedef struct HAConf {
	char drbd_if[16];
	char drbd_if_origin[16];
	char drbd_ip0[20];
	char drbd_ip1[20];
	char drbd_netmask[20];
	char drbd_bond_mode_origin[2];
	char drbd_mtu_origin[6];
	char host0[64];
	char host1[64];
	char ip0[20];
	char ip1[20];
	char ping_serv_ip[20];
	char corosync_key[10];
	char ha_sn[36];
	char ha_sn_custom[32];
	char ha_model[16];
	char ha_unique[64];
	char ha_hostname[64];
	char ha_if_main[16];
	char ha_gateway[20];
	char ha_if[HA_CONF_INDEX_COUNT][16];
	char ha_ip[HA_CONF_INDEX_COUNT][20];
	char ha_netmask[HA_CONF_INDEX_COUNT][20];
	char ha_if_enabled[HA_CONF_INDEX_COUNT][8];
	char ha_bond_if[HA_CONF_INDEX_COUNT][16];
	char ha_bond_ip[HA_CONF_INDEX_COUNT][20];
	char ha_bond_netmask[HA_CONF_INDEX_COUNT][20];
	char ha_bond_if_enabled[HA_CONF_INDEX_COUNT][8];
	char ha_mac_[HA_CONF_INDEX_COUNT][18];
	char mac0_[HA_CONF_INDEX_COUNT][18];
	char mac1_[HA_CONF_INDEX_COUNT][18];
	char begin_time[32];
	char is_hybrid[8];
	char model_group[16];
	char model0[64];
	char model1[64];
	char maxdisks0[4];
	char maxdisks1[4];
	char sn0[16];
	char sn1[16];
	char lan_num[8];
} HAConf;

/* One entry of the cluster's interface list. */
typedef struct HAInterface {
	char name[16];
	char ip[20];
	char netmask[20];
} HAInterface;

/* Entries of an interface list. */
#define HA_INTERFACE_COUNT 12

#ifdef __cplusplus
static_assert(sizeof(HAConf) == 2962, "HAConf layout");
static_assert(sizeof(HAInterface) == 56, "HAInterface layout");
#endif

/* Whole record: 0 when at least one key was read (absent keys leave their
 * fields as they were), -1 none or failed. */
int HAConfLoad(HAConf *conf);
/* Every key but corosync_key into ha.conf; the cache is left alone. 0 or -1. */
int HAConfSave(const HAConf *conf);
/* ha.conf from the package default, or every key emptied without one. 0 or -1. */
int HAConfReset(void);
/* Batch writes: type 0..40, index for the indexed types. 0 or -1. */
int HAConfHashKeySet(SzHash **hash, HAConfType type, const char *value, int index);
/* Writes the batch into ha.conf and drops the cache. 0 or -1. */
int HAConfHashSave(SzHash *hash);

/* Named accessors: 0 or -1. */
int HAConfHeartbeatIfGet(char *buf, int len);
int HAConfHostGet(char *buf, int len);
/* len at least 64; the live short host name while the cluster is off. */
int HAHostnameGet(char *buf, unsigned int len, int local);
/* what: 0 interface name, 1 address, 2 netmask, 3 enabled flag. */
int HAConfIfValueGet(int what, const char *ifname, char *buf, int len);
int HAConfMainIfGet(char *buf, int len);
int HAConfIfConfigGet(const char *ifname, char *ip, int iplen, char *netmask, int masklen, int *enabled);
/* Hardware address of ovs_eth<index> as "xx:xx:xx:xx:xx:xx". */
int HAOriginalMacGet(unsigned int index, char *buf, int len);
int HAConfRemoteInfoClean(void);
int HAConfHostSet(const char *host);
/* Writes the interface's settings (only its enabled flag when enable is 0)
 * and restarts the address resource; -1 only when that restart fails. */
int HAConfIfConfigSet(const char *ifname, const char *ip, const char *netmask, int enable);

#ifdef __cplusplus
}
#endif

#endif
