/*
 * Maps each resource lock type to its lock file's path; HAResourceLockIndex finds a type's row by
 * linear search, or returns -1.
 */
#include "ha_resource_lock_table.h"

// Every path must begin with HA_RESOURCE_LOCK_DIR, because the locker strips that prefix and opens
// the rest inside the lock directory. Rows past those listed here would be zero-filled with a null
// path, so each counted type needs a row.
const HAResourceLockRow kHAResourceLockTable[HA_RESOURCE_LOCK_COUNT] = {
	{HA_RESOURCE_LOCK_SPACE, HA_RESOURCE_LOCK_DIR ".ha.space.lock"},
	{HA_RESOURCE_LOCK_HDINFOSET, HA_RESOURCE_LOCK_DIR ".ha.hdinfoset.lock"},
	{HA_RESOURCE_LOCK_MDINFOSET, HA_RESOURCE_LOCK_DIR ".ha.mdinfoset.lock"},
	{HA_RESOURCE_LOCK_IFINFOSET, HA_RESOURCE_LOCK_DIR ".ha.ifinfoset.lock"},
	{HA_RESOURCE_LOCK_NODEINFOSET, HA_RESOURCE_LOCK_DIR ".ha.nodeinfoset.lock"},
	{HA_RESOURCE_LOCK_UPGRADE, HA_RESOURCE_LOCK_DIR ".ha.upgrade.lock"},
	{HA_RESOURCE_LOCK_QUORLOG_SEND, HA_RESOURCE_LOCK_DIR ".ha.quorlog.send.lock"},
	{HA_RESOURCE_LOCK_SPACE_CHECK_TASK, HA_RESOURCE_LOCK_DIR ".ha.space.check.task.lock"},
	{HA_RESOURCE_LOCK_LOAD_OVERVIEW, HA_RESOURCE_LOCK_DIR ".ha.load_overview.lock"},
	{HA_RESOURCE_LOCK_LOAD_SPACE, HA_RESOURCE_LOCK_DIR ".ha.load_space.lock"},
	{HA_RESOURCE_LOCK_CRM_OPERATION, HA_RESOURCE_LOCK_DIR ".ha.crm_operation.lock"},
	{HA_RESOURCE_LOCK_DISK_INFO, HA_RESOURCE_LOCK_DIR ".ha.disk_info.lock"},
	{HA_RESOURCE_LOCK_HB_OPERATION, HA_RESOURCE_LOCK_DIR ".ha.hb_operation.lock"},
	{HA_RESOURCE_LOCK_USER_ACTION_IMPACT_CONF, HA_RESOURCE_LOCK_DIR ".ha.user_action_impact_conf.lock"},
	{HA_RESOURCE_LOCK_HOTSPARE_CONF, HA_RESOURCE_LOCK_DIR ".ha.hotspare_conf.lock"},
	{HA_RESOURCE_LOCK_SWITCHOVER_CHECK, HA_RESOURCE_LOCK_DIR ".ha.switchover.check.lock"},
};

extern "C" int HAResourceLockIndex(HAResourceLockType type)
{
	// The first match wins, so a duplicated type would only ever reach its earlier row.
	for (int i = 0; i < HA_RESOURCE_LOCK_COUNT; ++i)
		if (kHAResourceLockTable[i].type == type)
			return i;
	return -1;
}
