/*
 * Runs "crm_node --list", collects the names into a local set and swaps it into *nodes only when
 * both reading and closing succeed.
 */
#include <sys/wait.h>

#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "qlibc/pipe.h"
#include "quorha/ha_crm.h"

int HACrmMemberNodesGet(HACrmNodeSet *nodes) noexcept
{
	if (!nodes)
		return -1;
	FILE *fp = QLIBCPopen(HA_CRM_NODE_PATH, "re", "--list", nullptr);
	if (!fp)
		return -1;
	HACrmNodeSet found;
	bool ok = HACrmMemberListRead(fp, &found);
	// A failing exit status of the tool rejects the lines that were read.
	if (QLIBCPclose(fp) != 0)
		ok = false;
	if (!ok)
		return -1;
	nodes->swap(found);
	return static_cast<int>(nodes->size());
}
