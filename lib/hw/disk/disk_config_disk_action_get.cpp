/*
 * Builds the list of disk actions whose rules match one disk. The rules are loaded from
 * SZD_DISK_ACTION. The disk's model, firmware, container and the installed build number are
 * gathered once into DiskFacts. Each rule is tested by RuleMatch and then PlacementMatch. Matching
 * rules become list nodes in rule order, and their action bits are ORed into *pMask. The caller
 * must pass *ppList as nullptr and owns the list afterwards.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex.h>
#include <strings.h>

#include "disk_compat_internal.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/str.h"
#include "quorhw/disk.h"
#include "quorhw/disk_action.h"
#include "quorhw/disk_attr.h"
#include "quorhw/disk_compat.h"
#include "quorhw/disk_port.h"
#include "quorhw/smart_read.h"

namespace {

// Releases the rules on every way out.
struct TableGuard {
	DiskActionTable table = {};
	~TableGuard() { QUORDiskParseEnumFree(&table); }
};

// Gathered once per call and shared by every rule test.
struct DiskFacts {
	const char *path;
	char model[32];
	char firmware[32];
	char serial[32];
	int container;
	unsigned int build;
	// The unit's name, asked once and only for a rule tied to a unit.
	int unitState; // 0 not asked, 1 known, -1 failed
	char unit[32];
};

// Internal rules match only internal disks, and only when they name no unit. Rules without a unit
// match any placement. A unit rule needs an EUNIT disk whose host name contains the rule's unit
// name, case ignored, or a rule unit of SZ_DISK_ACTION_ALL.
bool PlacementMatch(DiskFacts &disk, const DiskActionRecord &rule)
{
	if (rule.internal)
		return disk.container == static_cast<int>(DISK_CONTAINER_INTERNAL) && rule.eunit[0] == '\0';
	if (rule.eunit[0] == '\0')
		return true;
	if (disk.container != static_cast<int>(DISK_CONTAINER_EUNIT))
		return false;
	// The lookup result, failure included, is kept in unitState, so later unit rules do not ask
	// again.
	if (disk.unitState == 0) {
		memset(disk.unit, 0, sizeof(disk.unit));
		disk.unitState = QUORDiskLocateHostGet(disk.path, disk.unit, sizeof(disk.unit), 0) < 0 ? -1 : 1;
	}
	if (disk.unitState < 0)
		return false;
	return strcasestr(disk.unit, rule.eunit) || strcasecmp(rule.eunit, SZ_DISK_ACTION_ALL) == 0;
}

// The placement check, the only one that may query the unit name, runs last, so that query happens
// only for rules that pass every other test.
bool RuleMatch(DiskFacts &disk, const DiskActionRecord &rule)
{
	// A rule whose expressions could take long to match applies to no disk.
	if (!quorhw::disk::PatternAffordable(rule.model) || !quorhw::disk::PatternAffordable(rule.vendor) ||
	    !quorhw::disk::PatternAffordable(rule.adaptercard))
		return false;
	if (!QUORDiskRegexMatch(disk.model, rule.model, REG_EXTENDED, REG_NOTEOL, 0) &&
	    strcasecmp(rule.model, SZ_DISK_ACTION_ALL) != 0)
		return false;
	// An empty version or firmware in a rule matches any value.
	if (rule.version[0] && QUORDiskActionBuildMatch(disk.build, rule.version) != 1)
		return false;
	// The vendor and adapter card checks must return exactly 1; any other value rejects the rule.
	if (QUORDiskActionVendorMatch(disk.path, rule.vendor) != 1)
		return false;
	if (QUORDiskActionAdapterCardMatch(disk.path, rule.adaptercard) != 1)
		return false;
	if (rule.firmware[0] && !strcasestr(disk.firmware, rule.firmware))
		return false;
	return PlacementMatch(disk, rule);
}

} // namespace

extern "C" int QUORDiskConfigDiskActionGet(const char *szDiskPath, uint32_t *pMask, DISK_ACTION_LIST **ppList)
{
	// A non-null *ppList is refused. Whenever ppList is given, the list it points at is freed
	// before -1 returns.
	if (!szDiskPath || !pMask || !ppList || *ppList) {
		QLOG(LOG_ERR, "Invalid parameter.");
		if (ppList)
			QUORDiskActionListFree(ppList);
		return -1;
	}
	// The guard frees the table on each return below.
	TableGuard rules;
	if (QUORDiskActionTableLoad(SZD_DISK_ACTION, &rules.table) != 0)
		return -1;

	DiskFacts disk = {};
	disk.path = szDiskPath;
	if (QUORLnxDiskModelGet(szDiskPath, disk.model, sizeof(disk.model)) != 0) {
		QLOG(LOG_ERR, "Get Disk Model Error %s", szDiskPath);
		return -1;
	}
	if (QLIBCStrTrimSpace(disk.model, nullptr) <= 0) {
		QLOG(LOG_ERR, "Trim space error %s", szDiskPath);
		return -1;
	}
	if (SmartFirmAndSerialRead(szDiskPath, disk.firmware, sizeof(disk.firmware), disk.serial,
				   sizeof(disk.serial)) != 0) {
		QLOG(LOG_ERR, "SmartFirmAndSerialRead error %s", szDiskPath);
		return -1;
	}
	disk.container = DISK_CONTAINER_INTERNAL;
	if (QUORDiskContainerGet(szDiskPath, &disk.container) != 0) {
		QLOG(LOG_ERR, "Can't get %s container info\n", szDiskPath);
		return -1;
	}
	char build[32] = "";
	if (QLIBCFileGetKeyValue(SZF_DISK_COMPATIBILITY_VERSION, "buildnumber", build, sizeof(build), 0) <= 0) {
		QLOG(LOG_ERR, "Failed to get value of %s in %s", "buildnumber", SZF_DISK_COMPATIBILITY_VERSION);
		return -1;
	}
	int buildNumber = 0;
	if (sscanf(build, "%d", &buildNumber) != 1) {
		QLOG(LOG_ERR, "Failed to get ZMS Version %s", build);
		return -1;
	}
	disk.build = static_cast<unsigned int>(buildNumber);

	DISK_ACTION_LIST **tail = ppList;
	// *pMask is never cleared here, so bits the caller set beforehand are kept.
	for (int i = 0; i < rules.table.count; ++i) {
		const DiskActionRecord &rule = rules.table.array[i];
		if (!RuleMatch(disk, rule))
			continue;
		// Only actions in [0, DISK_ACTION_NONE) get a node and a bit; other actions are skipped
		// without a log.
		if (rule.action < 0 || rule.action >= DISK_ACTION_NONE)
			continue;
		auto *node = static_cast<DISK_ACTION_LIST *>(calloc(1, sizeof(DISK_ACTION_LIST)));
		if (!node) {
			QLOG(LOG_ERR, "Allocate DISK_ACTION_LIST failed");
			QLOG(LOG_ERR, "Failed to append new disk action to action list");
			// On allocation failure the nodes built so far are freed, but bits already ORed into
			// *pMask stay set.
			QUORDiskActionListFree(ppList);
			return -1;
		}
		*pMask |= 1u << rule.action;
		node->action = rule.action;
		// extra_info is cut to at most 31 characters.
		snprintf(node->extra_info, sizeof(node->extra_info), "%.31s", rule.extra_info);
		*tail = node;
		// tail always points at the link where the next node goes, which keeps the nodes in rule
		// order.
		tail = &node->next;
	}
	return 0;
}
