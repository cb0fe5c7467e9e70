#include <cstring>

#include "ha_crm_internal.h"
#include "quorha/ha_conf.h"

int HACrmHostGet(HANodeType node, char host[HA_HOSTNAME_LEN]) noexcept
{
	host[0] = '\0';
	// Read in full, so that a name too long is refused rather than cut.
	char name[HA_CONF_VALUE_MAX];
	if (HANodeHostGet(node, name, sizeof(name)) != 1)
		return 0;
	if (!HAHostNameCheck("libcrm", name))
		return 0;
	memcpy(host, name, strlen(name) + 1);
	return 1;
}
