/*
 * Gives interface index's original hardware address. While the cluster runs, it reads the HA_MAC
 * key at that index from the configuration. When the cluster is off or that read fails, it takes
 * the address the kernel reports for ovs_eth<index>. It returns 0 or -1.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "ha_internal.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_running.h"
#include "raii.h"

extern "C" int HAOriginalMacGet(unsigned int index, char *buf, int len)
{
	if (!buf || len <= 0) {
		HA_LOG(ERROR, "conf", "%s", strerror(EINVAL));
		return -1;
	}
	HAPriorityBoost boost;
	if (HAIsRunning() == 1) {
		memset(buf, 0, static_cast<size_t>(len));
		// An index above INT_MAX is passed as -1 instead of a wrapped value.
		const int idx = index > INT_MAX ? -1 : static_cast<int>(index);
		if (HAConfGet(HA_CONF_HA_MAC, idx, buf, len) == 0)
			return 0;
	} else {
		HA_LOG(INFO, "conf", "HA is not running");
	}
	// The interface itself: its address before any bonding changed it.
	struct ifreq ifr;
	memset(&ifr, 0, sizeof(ifr));
	snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "ovs_eth%u", index);
	qlibc::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
	if (!sock)
		return -1;
	if (ioctl(sock.get(), SIOCGIFHWADDR, &ifr) != 0) {
		HA_LOG(ERROR, "conf", "Failed to get original mac: %s. %s", ifr.ifr_name, strerror(errno));
		return -1;
	}
	const unsigned char *mac = reinterpret_cast<const unsigned char *>(ifr.ifr_hwaddr.sa_data);
	// Only the first six bytes of sa_data are read, as six lowercase hex pairs joined by colons,
	// cut to len.
	snprintf(buf, static_cast<size_t>(len), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
		 mac[4], mac[5]);
	return 0;
}
